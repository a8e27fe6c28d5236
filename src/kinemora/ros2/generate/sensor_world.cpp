#include "kinemora/ros2/generate/sensor_world.hpp"

namespace kinemora::ros2::generate {

std::string sensors_world(std::string_view prefix) {
  const std::string p(prefix);
  // The ground plane's collision and visual share one geometry.
  const std::string plane =
      "          <geometry>\n"
      "            <plane>\n"
      "              <normal>0 0 1</normal>\n"
      "              <size>100 100</size>\n"
      "            </plane>\n"
      "          </geometry>\n";
  return "<?xml version=\"1.0\" ?>\n"
         "<sdf version=\"1.6\">\n"
         "  <world name=\"empty\">\n"
         "    <physics name=\"1ms\" type=\"ignored\">\n"
         "      <max_step_size>0.001</max_step_size>\n"
         "      <real_time_factor>1.0</real_time_factor>\n"
         "    </physics>\n"
         "    <plugin filename=\"" + p + "-physics-system\" name=\"gz::sim::systems::Physics\"/>\n"
         "    <plugin filename=\"" + p + "-user-commands-system\" name=\"gz::sim::systems::UserCommands\"/>\n"
         "    <plugin filename=\"" + p + "-scene-broadcaster-system\" name=\"gz::sim::systems::SceneBroadcaster\"/>\n"
         "    <plugin filename=\"" + p + "-sensors-system\" name=\"gz::sim::systems::Sensors\">\n"
         "      <render_engine>ogre2</render_engine>\n"
         "    </plugin>\n"
         "\n"
         "    <light type=\"directional\" name=\"sun\">\n"
         "      <cast_shadows>true</cast_shadows>\n"
         "      <pose>0 0 10 0 0 0</pose>\n"
         "      <diffuse>0.8 0.8 0.8 1</diffuse>\n"
         "      <specular>0.2 0.2 0.2 1</specular>\n"
         "      <attenuation><range>1000</range><constant>0.9</constant><linear>0.01</linear>"
         "<quadratic>0.001</quadratic></attenuation>\n"
         "      <direction>-0.5 0.1 -0.9</direction>\n"
         "    </light>\n"
         "\n"
         "    <model name=\"ground_plane\">\n"
         "      <static>true</static>\n"
         "      <link name=\"link\">\n"
         "        <collision name=\"collision\">\n"
         + plane +
         "        </collision>\n"
         "        <visual name=\"visual\">\n"
         + plane +
         "          <material>\n"
         "            <ambient>0.8 0.8 0.8 1</ambient>\n"
         "            <diffuse>0.8 0.8 0.8 1</diffuse>\n"
         "            <specular>0.8 0.8 0.8 1</specular>\n"
         "          </material>\n"
         "        </visual>\n"
         "      </link>\n"
         "    </model>\n"
         "  </world>\n"
         "</sdf>\n";
}

}  // namespace kinemora::ros2::generate
