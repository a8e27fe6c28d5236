import enum


class DurabilityPolicy(enum.Enum):
    VOLATILE = 2
    TRANSIENT_LOCAL = 1

    def __str__(self):
        return self.name


class QoSProfile:
    def __init__(self, depth, durability=DurabilityPolicy.VOLATILE):
        self.depth = depth
        self.durability = durability
