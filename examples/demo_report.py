"""The demo's closing summary: plain-text tables readable at a glance."""


def table(title, header, rows, align=None):
    """Lines of a table with a title; `align` holds '<' or '>' per column (left by default)."""
    align = align or "<" * len(header)
    cells = [[str(c) for c in header]] + [[str(c) for c in row] for row in rows]
    widths = [max(len(row[i]) for row in cells) for i in range(len(header))]

    def line(row):
        return "  ".join(f"{cell:{a}{w}}" for cell, a, w in zip(row, align, widths)).rstrip()

    rule = "  ".join("-" * w for w in widths)
    return ["", title, line(cells[0]), rule, *(line(row) for row in cells[1:])]


def decisions_table(decisions):
    rows = [(i, d.vehicle, d.request, d.expected, d.got, "ok" if d.ok else "WRONG")
            for i, d in enumerate(decisions, 1)]
    return table("Decisions of the master control", ("#", "vehicle", "request", "expected", "got", ""),
                 rows, "><<<<<")


def events_table(event_names, columns, counts, applies):
    """`applies(column, name)` tells whether an event can arrive for that column at all."""
    rows = [(name, *(counts[column][name] if applies(column, name) else "" for column in columns))
            for name in event_names]
    return table("Events received by the master control", ("event", *columns), rows,
                 "<" + ">" * len(columns))


def wire_table(counts, failures, findings, shown_findings=10):
    rows = [(topic, counts[topic], failures[topic]) for topic in sorted(counts)]
    rows.append(("total", sum(counts.values()), sum(failures.values())))
    lines = table("Messages on the wire (every one checked against the published VDA 5050 2.0.0 schemas)",
                  ("topic", "messages", "failed schema check"), rows, "<>>")
    for topic, path, message in findings[:shown_findings]:
        lines.append(f"  {topic} {path}: {message}")
    if len(findings) > shown_findings:
        lines.append(f"  ... and {len(findings) - shown_findings} more findings")
    return lines


def checks_table(checks):
    return table("Checks", ("", "check", "detail"),
                 [("ok" if ok else "FAIL", what, detail) for what, ok, detail in checks])
