"""The Python formatter's golden corpus: named lists of expressions whose
printed wrapper modules, at every width of WIDTHS, are committed in
tests/golden/python_format.jsonl (written by tools/gen_python_format_golden.py)
and folded into one digest per formatter version.

The file's first line names the version it was written for; every other
line is one outcome of one case, {"group", "case", "widths", "status",
"output"}, at the widths (in order) where the case prints that way.  Lines
follow the corpus: group by group, case by case."""
import hashlib
import json
import pathlib

import _python_format_corpus as corpus

GOLDEN_FILE = pathlib.Path(__file__).resolve().parent / "golden" / "python_format.jsonl"
WIDTHS = corpus.WIDTHS


def groups():
    """The golden corpus, in the digest's order."""
    return {
        "generated": corpus.generated(),
        "COMMENTS": corpus.COMMENTS,
        "MAGIC_COMMAS": corpus.MAGIC_COMMAS,
        "nesting": corpus.nesting(),
        "MULTI_LINE_STRINGS": corpus.MULTI_LINE_STRINGS,
        "VALUE_FIELDS": corpus.VALUE_FIELDS,
        "OCTAL_JOINS": corpus.OCTAL_JOINS,
        "NAMED_EXPRESSIONS": corpus.NAMED_EXPRESSIONS,
        "LAMBDA_CLOSING_COMMENTS": corpus.LAMBDA_CLOSING_COMMENTS,
    }


def cases():
    """(group, case) pairs in corpus order."""
    return [(name, e) for name, es in groups().items() for e in es]


def outcomes(probe):
    """{(group, case): [(status, output) at each width of WIDTHS]} of the
    formatter behind `probe`, in corpus order."""
    out = {}
    for key in cases():
        if key in out:
            continue
        out[key] = [probe.format_module(corpus.wrap(key[1]), width + 2, "\n") for width in WIDTHS]
    return out


def digest(results):
    """The digest of `results` (as outcomes() gives them): width by width,
    every case of the corpus in order."""
    order = cases()
    h = hashlib.sha256()
    for w, width in enumerate(WIDTHS):
        for key in order:
            status, out = results[key][w]
            h.update(f"{width}\0{status}\0{out}\0".encode("utf-8", "surrogatepass"))
    return h.hexdigest()


def write(path, version, results):
    with open(path, "w", encoding="utf-8", errors="surrogatepass", newline="\n") as f:
        f.write(json.dumps({"version": version, "widths": list(WIDTHS)}) + "\n")
        for (group, case), per_width in results.items():
            runs = []  # (widths, outcome), consecutive widths of one outcome together
            for width, outcome in zip(WIDTHS, per_width):
                if runs and runs[-1][1] == outcome:
                    runs[-1][0].append(width)
                else:
                    runs.append(([width], outcome))
            for widths, (status, out) in runs:
                f.write(json.dumps({"group": group, "case": case, "widths": widths, "status": status,
                                    "output": out}) + "\n")


def read(path):
    """(version, results as outcomes() gives them) of a golden file."""
    with open(path, encoding="utf-8", errors="surrogatepass") as f:
        head = json.loads(f.readline())
        if head.get("widths") != list(WIDTHS):
            raise ValueError(f"{path}: written for the widths {head.get('widths')}, not {list(WIDTHS)}")
        results = {}
        for line in f:
            entry = json.loads(line)
            per_width = results.setdefault((entry["group"], entry["case"]), [None] * len(WIDTHS))
            for width in entry["widths"]:
                per_width[WIDTHS.index(width)] = (entry["status"], entry["output"])
    return head["version"], results
