"""A process backend the gate tests hand to the release gate from Python."""


class BuildsExecutor:
    """Colcon 'exists' and every build ends with `status` (a failing one with
    `stderr`, by default one CMake error line); nothing launches."""

    def __init__(self, status, stderr=None):
        self.status, self.runs = status, []
        self.stderr = stderr if stderr is not None else ("CMake Error: broken\n" if status else "")

    def available(self, tool):
        return tool == "colcon"

    def can_launch(self):
        return False

    def run(self, cmd, cwd, timeout, env):
        self.runs.append(list(cmd))
        return (self.status, "", self.stderr)
