class JointState:
    pass
