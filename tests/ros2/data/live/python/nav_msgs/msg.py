class Odometry:
    pass


class OccupancyGrid:
    pass
