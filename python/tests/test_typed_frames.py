"""Table.to_pandas() with typed columns: nullable integers, floats and
datetimes from the columns' types and the values (needs pandas)."""
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

from trivanex_wikitext_table import Table, tables  # noqa: E402


class TypedFrames(unittest.TestCase):
    def test_typed_frames(self):
        import pandas  # noqa: F401 - the suite runs where pandas is
        text = ("{| class=wikitable\n! Team !! Points !! Share !! Founded !! Note\n"
                "|-\n| colspan=5 | Group A\n"
                "|-\n| A || 1,204 || 12.5% || 5 May 1901 || x\n"
                "|-\n| B || — || 3% || 1902-01 || y\n"
                "|-\n| colspan=5 | Group B\n"
                "|-\n| C || 17 || n/a || 1903 || 3\n|}")
        t = tables(text)[0]
        self.assertEqual(t.types, ["text", "number", "number", "date", "text"])
        self.assertEqual(t.values, [[None, 1204, 12.5, "1901-05-05", None],
                                    [None, None, 3, "1902-01", None],
                                    [None, 17, None, "1903", 3]])
        frame = t.to_pandas()
        self.assertEqual([str(d) for d in frame.dtypes],
                         ["object", "Int64", "float64", "datetime64[ns]", "object"])
        self.assertEqual(frame["Points"].tolist()[::2], [1204, 17])
        self.assertTrue(frame["Points"].isna().tolist()[1])
        self.assertEqual(frame["Founded"].dt.strftime("%Y-%m-%d").tolist()[:2],
                         ["1901-05-05", "1902-01-01"])
        # A year alone among dates is the date it names.
        self.assertEqual(frame["Founded"].dt.strftime("%Y-%m-%d").tolist()[2], "1903-01-01")
        self.assertEqual(tables("{|\n! Y\n|-\n| 1998\n|-\n| 2003\n|}")[0].types, ["number"])
        self.assertEqual(frame["Note"].tolist(), ["x", "y", "3"])
        self.assertEqual(set(map(str, t.to_pandas(typed=False).dtypes)), {"object"})
        self.assertEqual(t.to_pandas(sections=True)["section"].tolist(),
                         ["Group A", "Group A", "Group B"])
        self.assertEqual(list(t.to_pandas(sections="Group").columns)[:2], ["Group", "Team"])
        # A table made by hand without values keeps its text.
        by_hand = Table(0, None, 1, [], None, "", ["A"], [], [["1"]])
        self.assertEqual(by_hand.to_pandas().values.tolist(), [["1"]])

    def test_whole_numbers_beyond_64_bits_become_floats(self):
        t = tables("{|\n! A\n|-\n| 12345678901234567890123\n|-\n| 1\n|}")[0]
        self.assertEqual(t.values, [[12345678901234567890123], [1]])
        self.assertEqual(str(t.to_pandas()["A"].dtype), "float64")

    def test_dates_before_1677_keep_their_iso_form(self):
        t = tables("{|\n! A\n|-\n| 14 October 1066\n|-\n| 1 May 1707\n|-\n| \n|}")[0]
        self.assertEqual(t.types, ["date"])
        self.assertEqual(t.to_pandas()["A"].tolist(), ["1066-10-14", "1707-05-01", None])

