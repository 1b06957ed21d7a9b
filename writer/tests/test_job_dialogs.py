"""What the Insert Citation dialog remembers and answers, without an office."""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "oxt"))

try:
    import veskcite_job
except ImportError:  # no python3-uno
    veskcite_job = None


@unittest.skipUnless(veskcite_job, "python3-uno is not installed")
class WorkChoiceTest(unittest.TestCase):
    def test_works_chosen_before_a_search_stay_chosen_in_their_order(self):
        choice = veskcite_job.WorkChoice()
        choice.show(["a", "b", "c"])
        choice.update([2, 0])  # c was chosen after a, but rows come in list order
        self.assertEqual(choice.remembered, ["a", "c"])
        # A search that matches nothing: both are hidden, and Insert cites them.
        self.assertEqual(choice.show([]), [])
        self.assertEqual(len(choice.hidden()), 2)
        self.assertEqual(choice.answer([], editing=False), ["a", "c"])

    def test_a_listed_work_left_unchosen_is_forgotten(self):
        choice = veskcite_job.WorkChoice()
        choice.show(["a", "b"])
        choice.update([0, 1])
        self.assertEqual(choice.show(["b", "d"]), [0])
        choice.update([1])  # b unchosen while listed, d chosen
        self.assertEqual(choice.remembered, ["a", "d"])
        self.assertEqual(choice.answer([1], editing=False), ["a", "d"])

    def test_editing_answers_the_cited_works_first_then_other_hidden_then_chosen(self):
        choice = veskcite_job.WorkChoice(["x", "y"])
        self.assertEqual(choice.show(["y", "z"]), [0])
        choice.update([0, 1])
        choice.show(["q"])
        choice.update([])
        choice.show(["z", "w", "q"])
        choice.update([0, 1])
        # x and y are hidden; z and w are listed and chosen.
        self.assertEqual(choice.answer([0, 1], editing=True), ["x", "y", "z", "w"])
        choice.show(["w"])
        self.assertEqual(choice.answer([0], editing=True), ["x", "y", "z", "w"])


if __name__ == "__main__":
    unittest.main()
