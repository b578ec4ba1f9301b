#!/usr/bin/env python3
"""The suite runner on a small test program: a case that aborts or hangs does
not hide the others, a case the program lacks fails, and under CI a skip fails
unless the README allows it.

  run_suite_test.py PROGRAM
"""

import os
import re
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
RUNNER = os.path.join(os.path.dirname(HERE), 'support', 'run_suite.py')
PROGRAM = None


def run(cases, env=None, readme=None, skip_log=None, case_limit=60):
    args = [sys.executable, RUNNER, '--name', 'Runner', '--case-limit', str(case_limit),
            '--cases', ':'.join('Runner.' + c for c in cases)]
    if readme:
        args += ['--readme', readme]
    if skip_log:
        args += ['--skip-log', skip_log]
    full_env = {k: v for k, v in os.environ.items() if k not in ('CI', 'QUILLET_TEST_SEED')}
    full_env.update(env or {})
    done = subprocess.run(args + ['--', PROGRAM], capture_output=True, text=True, env=full_env)
    summary = done.stdout[done.stdout.rindex('\nrun_suite: Runner,'):]
    results = dict((m.group(2), (m.group(1), m.group(3)))
                   for m in re.finditer(r'^  (\S+) +Runner\.(\S+) *(.*)$', summary, re.M))
    return done.returncode, results, summary


class RunSuiteTest(unittest.TestCase):
    def test_an_abort_leaves_every_other_result_seen(self):
        # In the listing's order the abort comes second, so the suite run never
        # reaches the cases after it.
        code, results, summary = run(['Passes1', 'Aborts', 'Passes2', 'Fails', 'Skips', 'Passes3'],
                                     env={'QUILLET_TEST_SHUFFLE': '0'})
        self.assertEqual(code, 1, summary)
        self.assertIn('SIGABRT before its last case', summary)
        self.assertEqual(results['Passes1'], ('ok', ''))
        self.assertEqual(results['Passes2'], ('ok', 'alone'))
        self.assertEqual(results['Passes3'], ('ok', 'alone'))
        self.assertEqual(results['Fails'], ('FAILED', 'alone'))
        self.assertEqual(results['Skips'][0], 'skipped')
        self.assertEqual(results['Aborts'][0], 'FAILED')
        self.assertIn('SIGABRT; alone: died of SIGABRT', results['Aborts'][1])

    def test_shuffled_runs_print_their_seed_and_repeat_it(self):
        cases = ['Passes1', 'Passes2', 'Passes3', 'Fails']
        code, results, summary = run(cases, env={'QUILLET_TEST_SEED': '4242'})
        self.assertEqual(code, 1)
        self.assertIn('seed 4242 (QUILLET_TEST_SEED=4242 repeats this order)', summary)
        self.assertEqual({c: r[0] for c, r in results.items()},
                         {'Passes1': 'ok', 'Passes2': 'ok', 'Passes3': 'ok', 'Fails': 'FAILED'})
        code, results, _ = run(['Passes1', 'Passes3'])
        self.assertEqual(code, 0)

    def test_a_hang_is_stopped_and_the_rest_still_run(self):
        code, results, summary = run(['Hangs', 'Passes1', 'Passes2'], case_limit=10,
                                     env={'QUILLET_TEST_SHUFFLE': '0'})
        self.assertEqual(code, 1, summary)
        self.assertIn('made no progress for 10 s in Runner.Hangs', summary)
        self.assertEqual(results['Hangs'], ('FAILED', 'hung; alone: hung'))
        self.assertEqual(results['Passes1'], ('ok', 'alone'))
        self.assertEqual(results['Passes2'], ('ok', 'alone'))

    def test_output_read_while_written_is_neither_lost_nor_doubled(self):
        code, results, summary = run(['Chatty', 'Passes1'], env={'QUILLET_TEST_SHUFFLE': '0'})
        self.assertEqual(code, 0, summary)
        self.assertEqual(results['Chatty'], ('ok', ''))
        self.assertEqual(results['Passes1'], ('ok', ''))
        done = subprocess.run([sys.executable, RUNNER, '--name', 'Runner', '--cases', 'Runner.Chatty',
                               '--', PROGRAM], capture_output=True, text=True,
                              env={k: v for k, v in os.environ.items() if k != 'CI'})
        lines = re.findall(r'^chatty line (\d+)$', done.stdout, re.M)
        self.assertEqual(lines, [str(n) for n in range(100000)])

    def test_a_case_the_program_lacks_fails(self):
        code, results, summary = run(['Passes1', 'Gone'])
        self.assertEqual(code, 1, summary)
        self.assertEqual(results['Passes1'][0], 'ok')
        self.assertEqual(results['Gone'], ('FAILED', 'the program does not have this case'))

    def test_skips_are_logged_and_fail_under_ci_unless_allowed(self):
        with tempfile.TemporaryDirectory() as work:
            readme = os.path.join(work, 'README.md')
            with open(readme, 'w') as f:
                f.write('# Tests\n<!-- ci-skips -->\n- `Other.*`: needs a second disk\n<!-- /ci-skips -->\n')
            log = os.path.join(work, 'skips')
            code, results, summary = run(['Passes1', 'Skips'], readme=readme, skip_log=log)
            self.assertEqual(code, 0, summary)
            self.assertEqual(results['Skips'], ('skipped', 'needs what this machine lacks'))
            with open(os.path.join(log, 'Runner.txt')) as f:
                self.assertEqual(f.read(), 'Runner.Skips\tnot allowed\tneeds what this machine lacks\n')

            code, results, summary = run(['Passes1', 'Skips'], env={'CI': 'true'}, readme=readme)
            self.assertEqual(code, 1, summary)
            self.assertEqual(results['Skips'][0], 'FAILED')
            self.assertIn('skipped under CI', results['Skips'][1])

            with open(readme, 'w') as f:
                f.write('<!-- ci-skips -->\n- `Runner.Sk*`: needs what CI lacks\n<!-- /ci-skips -->\n')
            code, results, summary = run(['Passes1', 'Skips'], env={'CI': 'true'}, readme=readme)
            self.assertEqual(code, 0, summary)
            self.assertEqual(results['Skips'][0], 'skipped')


if __name__ == '__main__':
    PROGRAM = sys.argv.pop(1)
    unittest.main()
