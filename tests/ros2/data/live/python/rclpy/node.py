import rclpy


class Node:
    def __init__(self, name):
        if not rclpy._state["initialised"]:
            raise RuntimeError("rclpy.init() has not been called")
        rclpy._log("node " + name)
        rclpy._maybe_fail("node")
        self.name = name
        self._subscriptions = {}

    def create_subscription(self, msg_type, topic, callback, profile):
        depth = profile if isinstance(profile, int) else "%s/%s" % (profile.depth, profile.durability)
        rclpy._log("subscribe %s %s %s" % (topic, msg_type.__name__, depth))
        self._subscriptions[topic] = (msg_type, callback, profile)

    def get_node_names(self):
        return list(rclpy._script().get("node_names", [self.name]))

    def destroy_node(self):
        rclpy._log("destroy")
