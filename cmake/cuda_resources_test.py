#!/usr/bin/env python3
"""Checks cuda_resources.py's reading of ptxas output and its gate on made-up ptxas logs."""
import contextlib
import io
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cuda_resources as cr  # noqa: E402


def entry(sym, regs, stack, st=0, ld=0, cumulative=None, arch="sm_75"):
    cum = "" if cumulative is None else ", %d bytes cumulative stack size" % cumulative
    return ("ptxas info    : Compiling entry function '%s' for '%s'\n"
            "ptxas info    : Function properties for %s\n"
            "    %d bytes stack frame, %d bytes spill stores, %d bytes spill loads\n"
            "ptxas info    : Used %d registers, used 0 barriers%s, 408 bytes cmem[0]\n"
            "ptxas info    : Compile time = 1.0 ms\n" % (sym, arch, sym, stack, st, ld, regs, cum))


COUNT = "_ZN7qelcuda15fractallevelset11mt_count_kfINS0_19main_function_fieldEEEvNS0_16marchingtet_parsENS0_7mt_slabET_Pi"
FILL = "_ZN7qelcuda15fractallevelset10mt_fill_kfINS0_19main_function_fieldEEEvNS0_16marchingtet_parsENS0_7mt_slabET_PKlPf"
OLD = "_ZN7qelcuda15fractallevelset25marchingtets_gpu_tricountENS0_16marchingtet_parsEPi"
OTHER = "_ZN7qelcuda12dbuff_sum_kfIfEEvPKT_iPS1_"
GYROID_FILL = ("_ZN7qelcuda15fractallevelset10mt_fill_kfINS_6fields13level_shiftedINS2_12gyroid_fieldEEEEEvNS0_16"
               "marchingtet_parsENS0_7mt_slabET_PKlPf")
AREA_DOUBLE = ("_ZN7qelcuda15fractallevelset10mt_area_kfINS0_19main_function_fieldENS0_13mt_sound_ruleEdLi1EEEvNS0_16"
               "marchingtet_parsENS0_7mt_slabET_PT1_")
AREA_FLOAT = AREA_DOUBLE.replace("_ruleEdLi1", "_ruleEfLi1")


def gate(text, enforce=True):
    with contextlib.redirect_stdout(io.StringIO()) as out:
        rc = cr.report(cr.parse_ptxas(text), enforce)
    return rc, out.getvalue()


class ResourceGate(unittest.TestCase):
    def setUp(self):
        self.saved = {k: set(v) for k, v in cr.PENDING.items()}
        cr.PENDING.clear()
        cr.PENDING.update({"registers": {"mt_fill_kf"}, "stack": {"mt_fill_kf"}})

    def tearDown(self):
        cr.PENDING.clear()
        cr.PENDING.update(self.saved)

    def test_names(self):
        self.assertEqual(cr.short_name(COUNT), "mt_count_kf")
        self.assertEqual(cr.short_name(OLD), "marchingtets_gpu_tricount")
        self.assertEqual(cr.short_name(OTHER), "dbuff_sum_kf")
        self.assertEqual(cr.short_name("_Z1kPf"), "k")
        self.assertTrue(cr.is_mesher("mt_count_kf") and cr.is_mesher("marchingtets_gpu_tricount"))
        self.assertFalse(cr.is_mesher("dbuff_sum_kf") or cr.is_mesher("test_mt_kf"))

    def test_parse_figures(self):
        k = cr.parse_ptxas(entry(FILL, 79, 264, 8, 4, cumulative=272))[(FILL, "sm_75")]
        self.assertEqual((k["registers"], k["stack"], k["cumulative"], k["spill_st"], k["spill_ld"]),
                         (79, 264, 272, 8, 4))

    def test_non_entry_properties_do_not_overwrite_the_kernel(self):
        text = entry(COUNT, 40, 0) + ("ptxas info    : Function properties for helper$1\n"
                                      "    96 bytes stack frame, 16 bytes spill stores, 16 bytes spill loads\n")
        k = cr.parse_ptxas(text)[(COUNT, "sm_75")]
        self.assertEqual((k["stack"], k["spill_st"]), (0, 0))

    def test_within_limits_passes(self):
        self.assertEqual(gate(entry(COUNT, 64, 0) + entry(FILL, 90, 200) + entry(OTHER, 200, 64))[0], 0)

    def test_enforced_kernel_over_registers_fails(self):
        rc, out = gate(entry(COUNT, 65, 0))
        self.assertEqual(rc, 1)
        self.assertIn("FAIL mt_count_kf", out)

    def test_enforced_kernel_stack_fails(self):
        self.assertEqual(gate(entry(OLD, 40, 16))[0], 1)
        self.assertEqual(gate(entry(COUNT, 40, 0, cumulative=8))[0], 1)

    def test_spills_fail_even_when_pending(self):
        self.assertEqual(gate(entry(FILL, 90, 200, st=4))[0], 1)
        self.assertEqual(gate(entry(FILL, 90, 200, ld=4))[0], 1)

    def test_pending_by_field_holds_for_that_field_alone(self):
        cr.PENDING.clear()
        cr.PENDING.update({"stack": {"gyroid_field"}})
        self.assertEqual(gate(entry(GYROID_FILL, 60, 296))[0], 0)
        self.assertEqual(gate(entry(GYROID_FILL, 60, 296, st=4))[0], 1)
        self.assertEqual(gate(entry(GYROID_FILL, 70, 0))[0], 1)
        self.assertEqual(gate(entry(COUNT, 60, 8))[0], 1)
        _, out = gate(entry(GYROID_FILL, 60, 0))
        self.assertIn("note: gyroid_field now meets the stack limit", out)

    def test_pending_by_kernel_and_argument_holds_for_those_arguments_alone(self):
        cr.PENDING.clear()
        cr.PENDING.update({"registers": {"mt_area_kf double"}})
        self.assertEqual(gate(entry(AREA_DOUBLE, 68, 0))[0], 0)
        self.assertEqual(gate(entry(AREA_FLOAT, 68, 0))[0], 1)
        _, out = gate(entry(AREA_DOUBLE, 60, 0))
        self.assertIn("note: mt_area_kf double now meets the registers limit: remove it from PENDING", out)

    def test_pending_kernel_that_meets_a_limit_is_named(self):
        rc, out = gate(entry(FILL, 60, 200))
        self.assertEqual(rc, 0)
        self.assertIn("mt_fill_kf now meets the registers limit", out)

    def test_a_built_in_field_that_meets_a_limit_is_sent_to_its_list(self):
        cr.PENDING.clear()
        cr.PENDING.update({"registers": {"gyroid_field"}})
        _, out = gate(entry(GYROID_FILL, 60, 0))
        self.assertIn("note: gyroid_field now meets the registers limit: drop registers from its gpu pending mark"
                      " in fields/builtin_fields.hpp", out)

    def test_no_gate_reports_without_failing(self):
        self.assertEqual(gate(entry(COUNT, 100, 64), enforce=False)[0], 0)

    def test_nothing_to_gate_fails(self):
        self.assertEqual(gate("")[0], 2)
        self.assertEqual(gate(entry(OTHER, 20, 0))[0], 2)


class BuiltinFieldList(unittest.TestCase):
    def test_marks_are_read_per_field(self):
        text = ("// \"// gpu pending: registers\" after a field excuses it\n"
                "using builtin_field_types = field_types<>\n"
                "    ::add<sphere_field>\n"
                "    ::add<torus_field>      // gpu pending: registers\n"
                "    ::add<cube_field> // gpu pending: registers, stack\n"
                "    ::add<wave_field> // wide: registers\n"
                "//  ::add<old_field> // gpu pending: stack\n"
                "    ;\n")
        names, pending = cr.read_builtin_fields(text)
        self.assertEqual(names, {"sphere_field", "torus_field", "cube_field", "wave_field"})
        self.assertEqual(pending, {"registers": {"torus_field", "cube_field"}, "stack": {"cube_field"}})

    def test_the_list_is_read_from_the_sources(self):
        # The sphere, the default run's field, is held to every limit.
        self.assertIn("sphere_field", cr.BUILTIN_NAMES)
        self.assertNotIn("sphere_field", set().union(*cr.PENDING.values()))


if __name__ == "__main__":
    unittest.main()
