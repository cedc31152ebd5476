/**
 * `npm run check:imports`: applies the import rules to every module of `src` and `test`; prints each
 * problem and exits non-zero when there is one.
 */
import { checkImports } from './check';
import { WEB_LAYERS } from './rules';
import { readSourceTree } from './sourceTree';

const files = readSourceTree(['src', 'test']);
const { problems } = checkImports(files, WEB_LAYERS);
for (const problem of problems) console.log(problem);
console.log(`imports: ${files.length} files checked, ${problems.length} problems`);
process.exit(problems.length ? 1 : 0);
