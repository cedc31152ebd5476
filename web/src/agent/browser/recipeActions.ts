/** The recipe actions of the browser tool: save, list, delete and run, and the hint after a goto. */
import type { ToolResult } from '../turn';
import { browserNative, readStatus } from './commands';
import { type BrowserToolContext, done, failed, sleep, str, tabOf } from './context';
import { waitWhileBrowserHeld } from './hold';
import { extractByLocator, resolveLocator } from './locator';
import {
  type BrowserMemory,
  type BrowserRecipe,
  type RecipeStep,
  describeStep,
  placeholderNames,
  substituteParams,
} from './recipes';
import { pageChangeReport } from './report';
import { hostOfUrl, normalizeBrowserUrl } from './url';
import { waitForAppear } from './waitFor';

const NAME = /^[\p{L}\p{N}_-]{1,40}$/u;
const RESOLVE_LIMIT_MS = 3000;
const RESOLVE_EVERY_MS = 250;
const RUN_STEP_LIMIT = 50;

/** Runs one action of the tool (the entry's checks included) with the given context. */
export type ActionRunner = (args: Record<string, unknown>, context: BrowserToolContext) => Promise<ToolResult>;

async function currentHost(tab: string | undefined): Promise<string> {
  try {
    return hostOfUrl(await browserNative.eval({ expression: 'location.href', ...(tab ? { tab } : {}) }));
  } catch {
    return '';
  }
}

const paramList = (recipe: BrowserRecipe) => recipe.params.join(', ');

export async function saveRecipeAction(
  args: Record<string, unknown>,
  context: BrowserToolContext,
): Promise<ToolResult> {
  const name = (str(args.name) ?? str(args.recipe) ?? '').trim();
  if (!NAME.test(name))
    return failed(
      'save_recipe requires name: 1–40 letters, digits, "_" or "-" (no spaces), e.g. export_weekly_report.',
    );
  const description = (str(args.description) ?? '').trim();
  if (!description)
    return failed('save_recipe requires description: one sentence on what the recipe does, so it can be picked later.');
  const url = str(args.url)?.trim();
  const host = url ? hostOfUrl(normalizeBrowserUrl(url)) : await currentHost(tabOf(args));
  if (!host) return failed('Could not tell which site this recipe belongs to: open the site first, or pass url.');
  const explicit = Array.isArray(args.steps) ? (args.steps as RecipeStep[]) : [];
  if (explicit.some((step) => step && typeof step === 'object' && 'ref' in step))
    return failed(
      'Recipe steps must use target locators, not #refs (refs only live for this page). Omit steps to save what you just did — it was recorded with locators.',
    );
  const steps = explicit.length ? explicit : context.services.browserMemory.recordedStepsFor(context.sessionId, host);
  if (!steps.length)
    return failed(`Nothing recorded on ${host} in this session. Do the task once with normal actions, then save it.`);
  const params = placeholderNames(steps);
  const store = await context.services.browserMemory.load();
  store[host] = { ...(store[host] ?? {}), [name]: { name, host, description, params, steps, savedAt: Date.now() } };
  try {
    await context.services.browserMemory.save(store);
  } catch (error) {
    return failed(`Could not save the recipe: ${error instanceof Error ? error.message : String(error)}`);
  }
  const lines = [
    `Saved recipe "${name}" for ${host} (${steps.length} step(s)${params.length ? `, params: ${params.join(', ')}` : ''}):`,
    ...steps.map((step, i) => `  ${i + 1}. ${describeStep(step)}`),
    'Check the steps: if any of them were exploration or a detour, save again with explicit steps (same name overwrites). Literal values were kept as typed; to make one a parameter, save explicit steps with "{{param_name}}" in its place.',
    `Next time: action="run", recipe="${name}"${
      params.length ? `, params={${params.map((p) => `"${p}": …`).join(', ')}}` : ''
    }.`,
  ];
  return done(lines.join('\n'));
}

export async function recipesAction(args: Record<string, unknown>, context: BrowserToolContext): Promise<ToolResult> {
  const url = str(args.url)?.trim();
  let host = url ? hostOfUrl(normalizeBrowserUrl(url)) : '';
  if (!url) {
    const status = await readStatus();
    if (status?.connected) host = await currentHost(tabOf(args));
  }
  const store = await context.services.browserMemory.load();
  const recipes = Object.entries(store)
    .filter(([h]) => !host || h === host)
    .flatMap(([, byName]) => Object.values(byName));
  if (!recipes.length) return done(host ? `No recipes saved for ${host}.` : 'No recipes saved yet.');
  const lines = [`${recipes.length} recipe(s)${host ? ` for ${host}` : ''}:`];
  for (const recipe of recipes) {
    lines.push(
      `· ${recipe.name} (${recipe.host})${recipe.params.length ? ` params: ${paramList(recipe)}` : ''} — ${recipe.description}`,
      ...recipe.steps.map((step, i) => `    ${i + 1}. ${describeStep(step)}`),
    );
  }
  return done(lines.join('\n'));
}

export async function deleteRecipeAction(
  args: Record<string, unknown>,
  context: BrowserToolContext,
): Promise<ToolResult> {
  const name = (str(args.name) ?? str(args.recipe) ?? '').trim();
  if (!name) return failed('delete_recipe requires name.');
  const url = str(args.url)?.trim();
  const host = url ? hostOfUrl(normalizeBrowserUrl(url)) : '';
  const store = await context.services.browserMemory.load();
  const hosts = Object.keys(store).filter((h) => store[h]?.[name] && (!host || h === host));
  if (!hosts.length) return failed(`No recipe named "${name}".`);
  if (hosts.length > 1)
    return failed(`"${name}" exists for several sites (${hosts.join(', ')}); pass url to pick one.`);
  const only = hosts[0]!;
  const byName = { ...store[only] };
  delete byName[name];
  if (Object.keys(byName).length) store[only] = byName;
  else delete store[only];
  await context.services.browserMemory.save(store);
  return done(`Deleted recipe "${name}" (${only}).`);
}

/** Appended to a goto's answer when the site has saved recipes. */
export async function savedRecipeHint(host: string, context: BrowserToolContext): Promise<string | undefined> {
  if (!host) return undefined;
  let store;
  try {
    store = await context.services.browserMemory.load();
  } catch {
    return undefined;
  }
  const recipes = Object.values(store[host] ?? {});
  if (!recipes.length) return undefined;
  return [
    `Saved recipes for ${host} (run one with action="run", recipe=<name>, params={…} instead of repeating the steps by hand):`,
    ...recipes.map((r) => `  · ${r.name}${r.params.length ? `(${paramList(r)})` : ''} — ${r.description}`),
  ].join('\n');
}

async function findRecipe(name: string, host: string, memory: BrowserMemory): Promise<BrowserRecipe | string> {
  const store = await memory.load();
  const here = host ? store[host]?.[name] : undefined;
  if (here) return here;
  const everywhere = Object.values(store).flatMap((byName) => (byName[name] ? [byName[name]!] : []));
  if (everywhere.length === 1) return everywhere[0]!;
  const all = Object.values(store).flatMap((byName) => Object.values(byName));
  return (
    `No recipe named "${name}"${host ? ` for ${host}` : ''}. ` +
    (all.length ? `Saved recipes: ${all.map((r) => `${r.name} (${r.host})`).join(', ')}.` : 'No recipes are saved yet.')
  );
}

const firstLine = (text: string) => text.split('\n', 1)[0] ?? '';

/** Runs a saved recipe or the call's locator steps on one tab, quietly and without recording. */
export async function runRecipeAction(
  args: Record<string, unknown>,
  context: BrowserToolContext,
  runAction: ActionRunner,
): Promise<ToolResult> {
  const tab = tabOf(args);
  let label = 'steps';
  let steps: RecipeStep[];
  const name = str(args.recipe)?.trim();
  if (name) {
    const url = str(args.url)?.trim();
    const host = url ? hostOfUrl(normalizeBrowserUrl(url)) : await currentHost(tab);
    const found = await findRecipe(name, host, context.services.browserMemory);
    if (typeof found === 'string') return failed(found);
    label = `recipe "${found.name}" (${found.host})`;
    steps = found.steps;
  } else steps = Array.isArray(args.steps) ? (args.steps as RecipeStep[]) : [];
  if (!steps.length)
    return failed('run requires recipe (a saved recipe name) or steps (a list of locator-based steps).');
  if (steps.length > RUN_STEP_LIMIT) return failed(`run takes at most ${RUN_STEP_LIMIT} steps; got ${steps.length}.`);
  const params = args.params && typeof args.params === 'object' ? (args.params as Record<string, unknown>) : {};
  const filled = substituteParams(steps, params);
  if (filled.missing.length)
    return failed(
      `This recipe needs params: ${filled.missing.join(', ')}. Pass them as params={${filled.missing
        .map((p) => `"${p}": "…"`)
        .join(', ')}}.`,
    );
  const inner: BrowserToolContext = { ...context, quiet: true, replay: true };
  const lines = [`Running ${label}, ${steps.length} step(s):`];
  const extracted = new Map<string, unknown[]>();
  let meta: Record<string, unknown> | undefined;
  for (let i = 0; i < filled.steps.length; i++) {
    const step = filled.steps[i]!;
    if (context.signal?.aborted) {
      lines.push(`${i + 1}. cancelled`);
      break;
    }
    await waitWhileBrowserHeld(context.signal);
    const result = await runStep(step, tab, inner, runAction, extracted);
    if (result.meta && 'browserStep' in result.meta) meta = result.meta;
    lines.push(`${i + 1}. ${describeStep(steps[i]!)}: ${firstLine(result.content)}`);
    if (!result.ok) {
      lines.push(
        `(step ${i + 1} failed; the remaining ${filled.steps.length - i - 1} step(s) were not run. Finish by hand from here; if the site changed, save_recipe again with the working steps to update the recipe.)`,
      );
      lines.push((await pageChangeReport(tab)).text);
      return { ...failed(lines.filter(Boolean).join('\n')), ...(meta ? { meta } : {}) };
    }
  }
  if (extracted.size) {
    lines.push('Extracted:');
    for (const [key, values] of extracted) lines.push(`  ${key}: ${JSON.stringify(values)}`);
  }
  lines.push((await pageChangeReport(tab)).text);
  return { ok: true, content: lines.filter(Boolean).join('\n'), ...(meta ? { meta } : {}) };
}

async function runStep(
  step: RecipeStep,
  tab: string | undefined,
  context: BrowserToolContext,
  runAction: ActionRunner,
  extracted: Map<string, unknown[]>,
): Promise<ToolResult> {
  const withTab = (args: Record<string, unknown>) => (tab ? { ...args, tab } : args);
  switch (step.action) {
    case 'goto':
      return runAction(withTab({ action: 'goto', url: step.url }), context);
    case 'key':
      return runAction(withTab({ action: 'key', key: step.key }), context);
    case 'eval':
      return runAction(withTab({ action: 'eval', expression: step.expression }), context);
    case 'wait_for':
      return waitForAppear(withTab({ ...step }), context);
    case 'extract': {
      let values: unknown[];
      try {
        values = await extractByLocator(step, tab);
      } catch (error) {
        return failed(error instanceof Error ? error.message : String(error));
      }
      if (!values.length) return failed('nothing matched');
      const key = typeof step.as === 'string' && step.as ? step.as : `value${extracted.size + 1}`;
      extracted.set(key, values);
      return done(`got ${values.length} value(s)`);
    }
    case 'click':
    case 'fill':
    case 'select': {
      if (!step.target || typeof step.target !== 'object')
        return failed(
          `${step.action} step needs target (a locator such as {"label": "…"} or {"role": "button", "name": "…"}).`,
        );
      const started = Date.now();
      let hit = await resolveLocator(step.target, tab);
      while (!hit && Date.now() - started < RESOLVE_LIMIT_MS && !context.signal?.aborted) {
        await sleep(RESOLVE_EVERY_MS, context.signal);
        hit = await resolveLocator(step.target, tab);
      }
      if (!hit) return failed(`could not find ${JSON.stringify(step.target)} on the page`);
      return runAction(withTab({ action: step.action, ref: hit.ref, value: step.value }), context);
    }
    default:
      return failed(`unknown recipe step action: ${String(step.action)}`);
  }
}
