"""The fenced examples of README.md, by the section they stand in: {section title: [(language, code)]}."""
import re

from conftest import SOURCE_TREE

FENCE = re.compile(r"^```(\w+)\n(.*?)^```$", re.MULTILINE | re.DOTALL)


def examples():
    text = (SOURCE_TREE / "README.md").read_text(encoding="utf-8")
    sections = {}
    for part in re.split(r"^## ", text, flags=re.MULTILINE)[1:]:
        title, _, body = part.partition("\n")
        sections[title.strip()] = [(m.group(1), m.group(2)) for m in FENCE.finditer(body)]
    return sections


def example(title, language):
    """The one example in `language` of the section `title`."""
    found = [code for lang, code in examples()[title] if lang == language]
    assert len(found) == 1, f"README section {title!r} has {len(found)} {language} examples"
    return found[0]
