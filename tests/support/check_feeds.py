#!/usr/bin/python3
"""Checks the JSON Lines of tessivar-cli and the fleet recipes in docs/integrations.

  check_feeds.py lines SCHEMA FILE
      every line of FILE is valid against SCHEMA, rows first, one summary line last.
  check_feeds.py recipes DOCS CLI LOCATION
      runs the command line each recipe names (its location swapped for LOCATION, the program
      for CLI), checks the output against DOCS/feeds.schema.json, that every field the
      Velociraptor artifact reads is one the schema knows, and that the Wazuh decoder and rule
      take the lines they are meant to: an alert for every event.kind "alert" line, none else.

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
    lines = text.splitlines()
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


def check_wazuh(docs, schema, cli, location):
    def elements(name):
        return ET.fromstring("<root>" + open(f"{docs}/integrations/wazuh/{name}").read() + "</root>")

    command = elements("ossec_command.xml").find("localfile")
    if command.findtext("log_format") != "command":
        fail("the Wazuh localfile does not read a command's output line by line")
    alias = command.findtext("alias")
    argv = command.findtext("command").split()
    if argv[-1] != "--all":
        fail("the Wazuh command line does not end with its location, --all")
    output = run([cli] + argv[1:-1] + [location])
    events = check_lines(schema, output)
    lines = output.splitlines()

    decoder = elements("tessivar_decoders.xml").find("decoder")
    if decoder.findtext("parent") != "ossec" or decoder.findtext("plugin_decoder") != "JSON_Decoder":
        fail("the Wazuh decoder is not a JSON decoder below ossec")
    prematch = wazuh_regex(decoder.findtext("prematch"))
    fields = [(f.get("name"), wazuh_regex(f.text)) for f in elements("tessivar_rules.xml").iter("field")]
    if "event.kind" not in [name for name, _ in fields]:
        fail("the Wazuh rule does not look at event.kind")

    alerts = 0
    for line, event in zip(lines, events):
        logged = f"output: '{alias}': {line}"  # what follows the ossec parent's "ossec: "
        matched = prematch.match(logged)
        if not matched:
            fail(f"the Wazuh decoder does not take: {logged[:200]}")
        decoded = json.loads(logged[matched.end():])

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
