// A test reporter that repeats each failure in a line or two after the run,
// so that a log cut in its middle still says what failed and where.
export default async function* failures(source) {
  const failed = [];
  for await (const event of source) {
    if (event.type !== 'test:fail') continue;
    const error = event.data.details?.error;
    const cause = error?.cause ?? error;
    // Only the innermost failures: a parent's "n subtests failed" says nothing new.
    if (error?.failureType === 'subtestsFailed') continue;
    const where = String(cause?.stack ?? '')
      .split('\n')
      .find((line) => line.includes('/tests/'));
    failed.push(
      `# FAILED ${event.data.name}: ${String(cause?.message ?? cause)
        .split('\n')
        .join(' ')}` + (where ? `\n#   at ${where.trim().replace(/^at /, '')}` : ''),
    );
  }
  if (failed.length > 0) yield failed.join('\n') + '\n';
}
