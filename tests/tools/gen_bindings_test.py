"""The bindings generator's refusals: each bad catalogue stops it with a message naming the fault."""

import json
import os
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tools"))
import gen_bindings  # noqa: E402

MOR = {"name": "ManagedObjectReference", "base": "Object", "members": [
    {"name": "type", "type": "string", "xml": "attribute"}, {"name": "value", "type": "string", "xml": "text"}]}


def data(name, *members, base="DynamicData"):
    return {"name": name, "base": base, "members": list(members)}


def member(name, type_, occurs="1"):
    return {"name": name, "type": type_, "occurs": occurs}


GOOD = [MOR, data("DynamicData", base="Object")]

# (case, files: {file name: document}, text the message must hold)
CASES = [
    ("unknown member type", {"a.json": {"types": GOOD + [data("A", member("x", "Nope"))]}}, "unknown type Nope"),
    ("unknown base", {"a.json": {"types": GOOD + [data("A", base="Nope")]}}, "unknown base Nope"),
    ("name defined in two files", {"a.json": {"types": GOOD + [data("A")]}, "b.json": {"enums": [
        {"name": "A", "literals": ["x"]}]}}, "defined twice"),
    ("listed request class", {"a.json": {"types": GOOD + [data("DoRequestType", base="Object")],
                                         "operations": [{"name": "Do", "params": []}]}}, "DoRequestType"),
    ("operation twice", {"a.json": {"types": GOOD, "operations": [{"name": "Do", "params": []}]},
                         "b.json": {"operations": [{"name": "Do", "params": []}]}}, "appears twice"),
    ("by-value cycle", {"a.json": {"types": GOOD + [data("A", member("b", "B")), data("B", member("a", "A"))]}},
     "hold one another by value"),
    ("base cycle", {"a.json": {"types": GOOD + [data("A", base="B"), data("B", base="A")]}}, "cycle"),
    ("misspelt key", {"a.json": {"types": GOOD + [data("A", {"name": "x", "type": "int", "occurrs": "0..1"})]}},
     "unknown key occurrs"),
    ("stop-gap poly flag", {"a.json": {"types": GOOD + [dict(data("A"), polymorphic=True)]}},
     "unknown key polymorphic"),
    ("bad occurrence", {"a.json": {"types": GOOD + [data("A", member("x", "int", "1..n"))]}}, "occurs must be"),
    ("enumeration repeats a literal", {"a.json": {"types": GOOD, "enums": [{"name": "E", "literals": ["a", "a"]}]}},
     "repeats a literal"),
    ("operations without object references", {"a.json": {"types": [data("DynamicData", base="Object")],
                                                         "operations": [{"name": "Do", "params": []}]}},
     "ManagedObjectReference"),
    ("malformed JSON", {"a.json": "{"}, "a.json"),
]


class Refusals(unittest.TestCase):
    def test_bad_catalogues_stop_the_generator(self):
        for case, files, message in CASES:
            with self.subTest(case=case), tempfile.TemporaryDirectory() as d:
                for name, doc in files.items():
                    with open(os.path.join(d, name), "w") as fh:
                        fh.write(doc if isinstance(doc, str) else json.dumps(doc))
                with self.assertRaises(gen_bindings.CatalogueError) as caught:
                    gen_bindings.Model(d, "t", 64)
                self.assertIn(message, str(caught.exception))

    def test_a_good_catalogue_passes(self):
        with tempfile.TemporaryDirectory() as d:
            with open(os.path.join(d, "a.json"), "w") as fh:
                json.dump({"types": GOOD + [data("A", member("b", "A", "0..1"))],
                           "operations": [{"name": "Do", "params": [], "result": {"type": "A"}}]}, fh)
            model = gen_bindings.Model(d, "t", 64)
            self.assertEqual(sorted(model.types), ["A", "DoRequestType", "DoResponse", "DynamicData",
                                                   "ManagedObjectReference"])


if __name__ == "__main__":
    unittest.main()
