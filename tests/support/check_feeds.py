#!/usr/bin/python3
"""Checks the JSON Lines of tessivar-cli and the fleet recipes in docs/integrations.

  check_feeds.py lines SCHEMA FILE
      every line of FILE is valid against SCHEMA, rows first, one summary line last.
  check_feeds.py recipes DOCS CLI LOCATION
      runs the command line each recipe names (its location swapped for LOCATION, the program
      for CLI), checks the output against DOCS/feeds.schema.json, that every field the
      Velociraptor artifact reads is one the schema knows, and that the Wazuh agent (modelled: a
      line longer than it takes arrives in pieces) gets every line whole and its rule raises an
      alert for every event.kind "alert" line, none else.

Runs with Debian's python (python3-jsonschema, python3-yaml). Exit status 0 when all holds.
"""

import json
import re
import subprocess
import sys
import xml.etree.ElementTree as ET

import jsonschema
import yaml


def fail(message):
    print("check_feeds: " + message, file=sys.stderr)
    sys.exit(1)


def check_lines(schema, text):
    validator = jsonschema.Draft202012Validator(schema)
    lines = text.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    # Readers that also split at U+2028, U+2029 and U+0085 (str.splitlines, JavaScript) see the same.
    if len(text.splitlines()) != len(lines):
        fail("a line holds a raw line separator (U+2028, U+2029 or U+0085)")
    if not lines:
        fail("no lines")
    events = []
    for number, line in enumerate(lines, 1):
        try:
            event = json.loads(line)
        except ValueError as error:
            fail(f"line {number} is not JSON: {error}: {line[:200]}")
        errors = sorted(validator.iter_errors(event), key=lambda e: e.path)
        if errors:
            fail(f"line {number}: {errors[0].message} at {list(errors[0].absolute_path)}: {line[:300]}")
        is_summary = event["event"]["dataset"] == "tessivar.scan"
        if is_summary != (number == len(lines)):
            fail(f"line {number}: the summary line must be the last and only the last")
        events.append(event)
    return events


def run(argv):
    done = subprocess.run(argv, capture_output=True, text=True)
    if done.returncode not in (0, 1):
        fail(f"{argv} ended with {done.returncode}: {done.stderr}")
    return done.stdout


def schema_has(schema, path):
    """True when the dotted `path` names a property of a row or summary line."""
    for kind in ("row", "summary"):
        node = schema["$defs"][kind]
        for part in path:
            props = node.get("properties", {})
            if part not in props:
                node = None
                break
            node = props[part]
            if node is True:
                node = schema["$defs"]["common"]["properties"].get(part, {}) if len(path) == 1 else {}
        if node is not None:
            return True
    return False


def check_velociraptor(docs, schema, cli, location):
    artifact = yaml.safe_load(open(f"{docs}/integrations/tessivar_streams.yaml"))
    if artifact.get("type") != "CLIENT" or "EXECVE" not in artifact.get("required_permissions", []):
        fail("the artifact is not a CLIENT artifact allowed to execve")
    defaults = {p["name"]: p.get("default", "") for p in artifact["parameters"]}
    query = artifact["sources"][0]["query"]
    found = re.search(r"execve\(argv=\[([^\]]*)\]", query)
    if not found:
        fail("the artifact runs no execve(argv=[...])")
    argv = []
    for item in (s.strip() for s in found.group(1).split(",")):
        if item.startswith('"') and item.endswith('"'):
            argv.append(item[1:-1])
        elif item in defaults:
            argv.append({"TessivarCli": cli, "Location": location}.get(item, defaults[item]))
        else:
            fail(f"the artifact's argv holds {item!r}, neither a text nor a parameter")
    named = " ".join([defaults["TessivarCli"]] + argv[1:-1] + [defaults["Location"]])
    if named not in artifact["description"]:
        fail(f"the artifact's description does not name the command line it runs: {named}")
    check_lines(schema, run(argv))
    for path in re.findall(r"Event\.((?:`[^`]+`|\w+)(?:\.\w+)*)", query):
        parts = [p.strip("`") for p in re.findall(r"`[^`]+`|\w+", path)]
        if not schema_has(schema, parts):
            fail(f"the artifact reads Event.{path}, which no line has")


def wazuh_regex(pattern):
    """The few OS_Regex forms the recipe uses, as Python's."""
    return re.compile(pattern.replace("\\.", "."))


# The agent delivers a line whole only up to this many bytes; a longer one arrives in pieces.
WAZUH_AGENT_LINE = 65023


def check_wazuh(docs, schema, cli, location):
    folder = f"{docs}/integrations/wazuh"

    def elements(name):
        return ET.fromstring("<root>" + open(f"{folder}/{name}").read() + "</root>")

    service = {}
    for line in open(f"{folder}/tessivar-scan.service"):
        if "=" in line and not line.startswith("#"):
            key, value = line.strip().split("=", 1)
            service[key] = value
    argv = service["ExecStart"].split()
    if argv[-1] != "--all":
        fail("the Wazuh service's command line does not end with its location, --all")
    if not service.get("StandardOutput", "").startswith("append:"):
        fail("the Wazuh service does not append its lines to a file")
    written = service["StandardOutput"][len("append:"):]
    localfile = elements("ossec_localfile.xml").find("localfile")
    if localfile.findtext("log_format") != "json" or localfile.findtext("location") != written:
        fail(f"the Wazuh localfile does not read {written} as JSON")

    output = run([cli] + argv[1:-1] + [location])
    events = check_lines(schema, output)
    lines = output.split("\n")[:-1]
    # The agent, modelled: a file is read to its end whatever the count of lines; a line longer
    # than it takes would arrive in pieces that are not JSON.
    for line in lines:
        if len(line.encode()) + 1 > WAZUH_AGENT_LINE:
            fail(f"a line of {len(line.encode())} bytes would reach the manager in pieces: {line[:200]}")
    # Without --max-line the fixture's deep path does make a line too long: the check checks something.
    unbounded = [a for a in argv[1:-1]]
    at = unbounded.index("--max-line")
    del unbounded[at:at + 2]
    if max(len(line.encode()) for line in run([cli] + unbounded + [location]).split("\n")) < WAZUH_AGENT_LINE:
        fail("the fixture has no line longer than the agent takes")

    rules = elements("tessivar_rules.xml")
    if rules.find(".//rule").findtext("decoded_as") != "json":
        fail("the Wazuh rule does not take the JSON decoder's events")
    fields = [(f.get("name"), wazuh_regex(f.text)) for f in rules.iter("field")]
    if "event.kind" not in [name for name, _ in fields]:
        fail("the Wazuh rule does not look at event.kind")

    alerts = 0
    for line, event in zip(lines, events):
        decoded = json.loads(line)  # what the JSON decoder takes

        def value(name):
            node = decoded
            for part in name.split("."):
                node = node.get(part, {}) if isinstance(node, dict) else {}
            return node if isinstance(node, str) else None

        fires = all(value(name) is not None and regex.search(value(name)) for name, regex in fields)
        if fires != (event["event"]["kind"] == "alert"):
            fail(f"the Wazuh rule {'fires on' if fires else 'misses'}: {line[:200]}")
        alerts += fires
    if alerts == 0:
        fail("the fixture gave the Wazuh rule nothing to alert on")
    if events[-1]["event"]["dataset"] != "tessivar.scan":
        fail("the summary line did not arrive")


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "lines":
        check_lines(json.load(open(sys.argv[2])), open(sys.argv[3]).read())
    elif len(sys.argv) == 5 and sys.argv[1] == "recipes":
        docs, cli, location = sys.argv[2:]
        schema = json.load(open(f"{docs}/feeds.schema.json"))
        check_velociraptor(docs, schema, cli, location)
        check_wazuh(docs, schema, cli, location)
    else:
        fail("usage: check_feeds.py lines SCHEMA FILE | recipes DOCS CLI LOCATION")


if __name__ == "__main__":
    main()
