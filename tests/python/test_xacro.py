"""The xacro expression evaluator and substitutions against Python itself:
every value is written as python3's str(eval(...)) writes it, YAML is read as
PyYAML's safe loader reads it, and what falls outside the subset fails with a
typed error without running anything."""
import math

import pytest
import yaml

import kinemora.xacro as xacro
from kinemora.errors import (AccessDenied, AttributeError as XAttributeError, KinemoraError, LimitExceeded,
                             NameError as XNameError, SyntaxError as XSyntaxError, TypeError as XTypeError,
                             XacroError, ZeroDivisionError as XZeroDivisionError)

# Precedence, // and % with negatives, **, float repr, conditionals, indexing,
# slicing, containers, built-ins and math, named directly and through math.
EXPRESSIONS = [
    "1 + 2 * 3", "(1 + 2) * 3", "2 ** 3 ** 2", "-2 ** 2", "2 ** -1", "10 - 4 - 3", "100 / 7 / 2",
    "7 // 2", "-7 // 2", "7 // -2", "-7 % 3", "7 % -3", "-7.5 // 2", "7.5 % -2", "-0.0 % 5", "5 % 2.5",
    "1 / 3", "0.1 + 0.2", "1e16", "1e-5", "123456789.0 * 1000", "2 ** 0.5", "10 / 2", "3 * 1.0",
    "1 - 0.9", "2.0 ** 100", "3 * 0.1", "True + True", "1 < 2 < 3", "1 < 3 < 2", "2 == 2.0",
    "'a' < 'b'", "not 1 == 2", "1 and 0", "0 or 'x'", "None or []", "'yes' if 3 > 2 else 'no'",
    "1 if 0 else 2 if 0 else 3", "'b' in 'abc'", "3 not in [1, 2]", "[1, 2, 3][-1]", "[1, 2, 3, 4][1:3]",
    "'hello'[::-1]", "(1, 2) + (3,)", "(1,)", "{'a': [1, 2]}['a'][1]", "[1, 'a', None, True, 2.5]",
    "{'k': 0.5, 2: \"it's\"}", "len('abc') + len([1, 2])", "abs(-3.5)", "min(3, 1, 2)", "max([1.5, 2])",
    "int(3.9)", "int(-3.9)", "float('1e3')", "str(1.0)", "round(2.5)", "round(3.14159, 2)",
    "math.sin(math.pi / 6)", "radians(180)", "sqrt(16)", "math.floor(-2.5)", "pi * 2", "atan2(1, 1)",
    "degrees(pi / 3)", "'a' * 3 + 'b'", "2 ** 62 + (2 ** 62 - 1)", "1e308 * 10", "-1e-320 / 1e10",
    # the methods descriptions use
    "'package://m.stl'.startswith(('file:///', 'package://'))", "'  a b  c  '.split(None, 1)", "'a,b,,c'.split(',')",
    "'-'.join(['x', 'y']).upper()", "' x '.strip() + 'a-b'.replace('-', '_')", "'abc'.__len__()",
    "{'a': 1}.get('b', 2)", "[1, 2, 2].index(2)",
]

_PY_GLOBALS = {"math": math, **{k: getattr(math, k) for k in dir(math) if not k.startswith("_")}}


@pytest.mark.parametrize("expr", EXPRESSIONS)
def test_expression_writes_what_python_writes(expr):
    assert xacro.evaluate("${" + expr + "}") == str(eval(expr, dict(_PY_GLOBALS)))


def test_text_properties_and_substitutions():
    props = {"width": "0.5", "n": "3", "flag": "True", "name": "'007'", "under": "1_000", "scale": 2.0,
             "double": "${width * 2}", "limits": [1, 2]}
    text = ("${name}_${n + 1} ${width * n} ${flag == True} ${under} ${double} ${limits[1] * scale} "
            "$(arg side) $(optenv MISSING fall back) $(env ROBOT) $(find pkg)/urdf $(eval 1 + n) $${kept}")
    out = xacro.evaluate(text, properties=props, args={"side": "left"}, env={"ROBOT": "r2"},
                         packages={"pkg": "/opt/pkg"})
    assert out == "007_4 1.5 True 1_000 1.0 4.0 left fall back r2 /opt/pkg/urdf 4 ${kept}"
    # Only a text that is one ${...} keeps the value's type; a property used lazily sees later ones.
    assert xacro.evaluate("${later}", properties={"later": "${base + 1}", "base": "41"}) == "42"


@pytest.mark.parametrize("text, error, fragment", [
    ("$(env HOME)", AccessDenied, "HOME"),
    ("${__import__('os').system('touch /tmp/kinemora_xacro_pwned')}", XNameError, "__import__"),
    ("${().__class__}", XAttributeError, "__class__"),
    ("${[c for c in 'ab']}", XSyntaxError, "comprehensions"),
    ("${lambda: 1}", XSyntaxError, "lambda"),
    ("${1 / 0}", XZeroDivisionError, "division by zero"),
    ("${7 % 0}", XZeroDivisionError, "modulo"),
    ("${'a' + 1}", XTypeError, "concatenate"),
    ("${undefined_name * 2}", XNameError, "undefined_name"),
    ("$(arg missing)", XNameError, "missing"),
    ("$(find nowhere)", XNameError, "nowhere"),
    ("${'x' * 10 ** 12}", LimitExceeded, "limit"),
    ("${[[[0] * 1000] * 1000] * 1000}", LimitExceeded, "limit"),
    ("${str([[[0] * 1000] * 1000] * 1000)}", LimitExceeded, "limit"),
])
def test_failures_are_typed_and_name_the_expression(text, error, fragment):
    with pytest.raises(error) as err:
        xacro.evaluate(text)
    assert isinstance(err.value, XacroError) and isinstance(err.value, KinemoraError)
    assert fragment in err.value.message
    if text.startswith("${"):
        assert "(in expression '%s')" % text[2:-1].replace("'", "\\'") in err.value.message


def test_nothing_outside_the_subset_runs(tmp_path):
    marker = tmp_path / "touched"
    for text in ("${__import__('os').system('touch %s')}" % marker,
                 "${open('%s', 'w')}" % marker,
                 "${().__class__.__bases__[0].__subclasses__()}",
                 "${getattr(1, '__class__')}"):
        with pytest.raises(XacroError):
            xacro.evaluate(text)
    assert not marker.exists()


_LIMITS_YAML = """\
joint:
  max: 2.6
  min: -2.6
  velocity: 3
  effort: 1.0e+2
  note: 1e3
defaults: &defaults
  enabled: yes
  mode: on
  comment: ~
  octal: 010
  hex: 0x1F
  minutes: 1:30
  quoted: '1.5'
  inf: .inf
wheel:
  <<: *defaults
  mode: off
  names: [left, right]
  1: one
"""


def test_load_yaml_reads_what_pyyaml_reads(tmp_path):
    (tmp_path / "limits.yaml").write_text(_LIMITS_YAML)
    expected = yaml.safe_load(_LIMITS_YAML)
    file = str(tmp_path / "limits.yaml")
    got = xacro.evaluate("${load_yaml('%s')}" % file, roots=[str(tmp_path)])
    assert got == str(expected)
    props = {"cfg": "${load_yaml('%s')}" % file}
    assert xacro.evaluate("${cfg['joint']['max']}", properties=props, roots=[str(tmp_path)]) == str(
        expected["joint"]["max"])
    assert xacro.evaluate("${cfg.wheel.names[1]} ${xacro.load_yaml('%s').joint.velocity * 2}" % file,
                          properties=props, roots=[str(tmp_path)]) == "right 6"


def test_load_yaml_is_confined_and_capped(tmp_path):
    (tmp_path / "deep.yaml").write_text("[" * 100 + "]" * 100)
    bomb = "a: &a [x, x, x, x, x, x, x, x, x, x]\n"
    for k, name in enumerate("bcdefgh"):
        prev = "abcdefgh"[k]
        bomb += "%s: &%s [*%s, *%s, *%s, *%s, *%s, *%s, *%s, *%s, *%s, *%s]\n" % ((name, name) + (prev,) * 10)
    (tmp_path / "bomb.yaml").write_text(bomb)
    roots = [str(tmp_path)]
    with pytest.raises(AccessDenied):
        xacro.evaluate("${load_yaml('/etc/hostname')}", roots=roots)
    with pytest.raises(AccessDenied):
        xacro.evaluate("${load_yaml('%s/../x.yaml')}" % tmp_path, roots=roots)
    with pytest.raises(AccessDenied):  # a folder is no regular file
        xacro.evaluate("${load_yaml('%s')}" % tmp_path, roots=roots)
    for name in ("deep.yaml", "bomb.yaml"):
        with pytest.raises(LimitExceeded):
            xacro.evaluate("${load_yaml('%s')}" % (tmp_path / name), roots=roots)


def test_doctor_entry_returns_the_expansion_triple(tmp_path):
    from kinemora.ros2.doctor import expand_xacro
    from kinemora.ros2.doctor.xacro_expand import _XACRO_CONTENT_SIGNATURES, _is_xacro

    assert _XACRO_CONTENT_SIGNATURES == ["xacro:", "${", "$("]
    assert _is_xacro("ARM.XACRO") and not _is_xacro("arm.urdf") and _is_xacro("arm.urdf", "<a b='${x}'/>")
    (tmp_path / "plain.urdf").write_text("<robot name='p'>\r\n</robot>")
    assert expand_xacro(tmp_path / "plain.urdf") == ("<robot name='p'>\n</robot>", False, None)
    (tmp_path / "arm.xacro").write_text(
        "<robot name='$(arg n)' xmlns:xacro='http://www.ros.org/wiki/xacro'><xacro:arg name='n' default='a'/>"
        "<xacro:property name='yaml' value='${load_yaml(\"limits.yaml\")}'/>"
        "<link name='l'/><joint name='j' type='revolute'><parent link='l'/><child link='m'/>"
        "<limit lower='${-yaml.joint.max}' upper='${yaml.joint.max}' effort='1' velocity='1'/></joint>"
        "<link name='m'/></robot>")
    (tmp_path / "limits.yaml").write_text(_LIMITS_YAML)
    text, was_xacro, error = expand_xacro(str(tmp_path / "arm.xacro"), args={"n": "arm"})
    assert (was_xacro, error) == (True, None)
    assert text.startswith('<?xml version="1.0"?>\n<robot name="arm">\n  <link name="l" />\n')
    assert '<limit lower="-2.6" upper="2.6" effort="1" velocity="1" />' in text
    (tmp_path / "leak.xacro").write_text("<robot><xacro:include filename='/etc/hostname'/></robot>")
    text, was_xacro, error = expand_xacro(tmp_path / "leak.xacro")
    assert (text, was_xacro) == ("", True) and error.startswith("xacro expansion failed: AccessDenied: ")
    assert expand_xacro(tmp_path / "gone.xacro") == (
        "", False, "could not read %s: No such file or directory" % (tmp_path / "gone.xacro"))
