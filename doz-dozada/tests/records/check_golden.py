"""Reads the golden files with parsers of their own (tomllib, json) and checks what the
island's writer must have put there."""
import json
import pathlib
import sys
import tomllib

golden = pathlib.Path(sys.argv[1])
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)


raw = (golden / "dozada.toml").read_bytes()
check(not raw.startswith(b"\xef\xbb\xbf"), "toml: no byte-order mark")
cfg = tomllib.loads(raw.decode("utf-8"))
check(list(cfg) == ["version", "enabled", "hotkey_enabled", "hotkey", "clock", "metrics",
                    "behavior", "tasks", "clipboard", "inbox", "mail", "dispatch", "api",
                    "media", "ui"], f"toml: top-level order {list(cfg)}")
check(cfg["version"] == 1 and cfg["enabled"] is False and cfg["hotkey"] == "Alt+i", "toml: top")
check(cfg["behavior"]["opacity"] == 0.9399999976158142, "toml: opacity")
check(isinstance(cfg["behavior"]["capsule_width"], float) and cfg["behavior"]["capsule_width"] == 300.0,
      "toml: capsule_width")
check(cfg["ui"] == {"panel_width": 388.0, "panel_height": 436.0, "last_tab": "tasks",
                    "monitor": "", "theme": "system"}, "toml: ui")
check(cfg["clipboard"]["exclude_patterns"] == [
    "(?i)-----BEGIN [A-Z ]*PRIVATE KEY-----", r"(?i)\b(password|passwd|pwd)\s*[:=]"],
    "toml: patterns")
check(b"exclude_patterns = [\n    " in raw, "toml: one pattern per line")
check(cfg["api"] == {"enabled": True, "port": 9841}, "toml: api")
check(cfg["metrics"]["interval_secs"] == 1 and cfg["behavior"]["auto_collapse_secs"] == 0,
      "toml: counts")

for name, top, inner in (("dozada_tasks.json", "tasks", 13), ("dozada_clipboard.json", "items", 10)):
    text = (golden / name).read_text(encoding="utf-8")
    check(not text.endswith("\n"), f"{name}: no final line break")
    pairs = json.loads(text, object_pairs_hook=lambda p: p)
    check([k for k, _ in pairs] == ["next_id", top], f"{name}: key order")
    doc = json.loads(text)
    check(all(len(item) == inner for item in doc[top]), f"{name}: every key present")
    check(json.dumps(doc, indent=2, ensure_ascii=False) == text, f"{name}: two-space layout")

tasks = json.loads((golden / "dozada_tasks.json").read_text(encoding="utf-8"))
bare = tasks["tasks"][0]
check(bare["at"] is None and bare["done_at"] is None and bare["fired_on"] is None, "tasks: nulls")
check(bare["repeat"] == "once", "tasks: repeat")
clips = json.loads((golden / "dozada_clipboard.json").read_text(encoding="utf-8"))
check(clips["items"][0]["image"] == "7.png" and clips["items"][1]["image"] is None, "clips: image")

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("ok")
