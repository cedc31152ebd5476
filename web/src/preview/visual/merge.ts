// Merging one parsed call into the page it continues, by section and step ids.
import { cleanSectionHtml, fragmentProblem } from './fragment';
import type { VisualPage, VisualSection, VisualStep, VisualUpdate } from './types';

export interface MergeResult {
  page: VisualPage;
  replaced: string[];
  added: string[];
  removed: string[];
  steps: string[];
  skipped: string[];
  stripped: { id: string; removed: string[] }[];
  assigned: { id: string; heading?: string; claimed: boolean }[];
  /** The call changed the header (lede, status, facts) or the head. */
  headerChanged: boolean;
}

function cleanFor(page: VisualPage, kind: VisualSection['kind'], html: string) {
  if (page.schema !== 2 || page.bare || kind === 'figure') return { html, stripped: [] as string[] };
  return cleanSectionHtml(html);
}

export function applyVisualUpdate(
  previous: VisualPage | undefined,
  update: VisualUpdate,
  strict: boolean,
): MergeResult {
  const fresh = update.restart || !previous || previous.schema !== 2;
  const base: VisualPage = fresh ? { schema: 2, head: '', sections: [] } : previous;
  const page: VisualPage = {
    schema: 2,
    head: update.head ?? (fresh ? '' : base.head),
    sections: fresh ? [] : base.sections.map((s) => ({ ...s })),
  };
  const bare = update.bare || (!fresh && base.bare === true);
  if (bare) page.bare = true;
  const lede = update.lede ?? (fresh ? undefined : base.lede);
  if (lede !== undefined) page.lede = lede;
  const status = update.status ?? (fresh ? undefined : base.status);
  if (status !== undefined) page.status = status;
  const facts = update.facts ?? (fresh ? undefined : base.facts);
  if (facts !== undefined) page.facts = facts;

  const r: MergeResult = {
    page,
    replaced: [],
    added: [],
    removed: [],
    steps: [],
    skipped: [],
    stripped: [],
    assigned: [],
    headerChanged:
      update.lede !== undefined ||
      update.status !== undefined ||
      update.facts !== undefined ||
      update.head !== undefined,
  };
  const addressed = new Set(update.ops.map((o) => o.id).filter(Boolean));
  const findIndex = (id: string) => page.sections.findIndex((s) => s.id === id);

  for (const op of update.ops) {
    if ('remove' in op) {
      const at = findIndex(op.id);
      if (at < 0) {
        r.skipped.push(`remove "${op.id}": there is no section with that id.`);
        continue;
      }
      page.sections.splice(at, 1);
      r.removed.push(op.id);
      continue;
    }
    let id = op.id;
    let claimed = false;
    if (op.autoId) {
      const same = op.heading ? page.sections.find((s) => s.heading === op.heading && !addressed.has(s.id)) : undefined;
      if (same) {
        id = same.id;
        claimed = true;
      } else {
        let k = 1;
        while (findIndex(`section-${k}`) >= 0 || addressed.has(`section-${k}`)) k++;
        id = `section-${k}`;
      }
      addressed.add(id);
      r.assigned.push({ id, ...(op.heading ? { heading: op.heading } : {}), claimed });
    }
    const at = findIndex(id);
    if (op.html === undefined && at < 0) {
      r.skipped.push(`"${id}" is not on the page yet; a new section needs its \`html\`.`);
      continue;
    }
    if (strict && op.html !== undefined) {
      const problem = fragmentProblem(op.html);
      if (problem) {
        r.skipped.push(
          `"${id}" was not ${at >= 0 ? 'replaced' : 'added'}, its html is not a complete fragment: ${problem}`,
        );
        continue;
      }
    }
    const old = at >= 0 ? (page.sections[at] as VisualSection) : undefined;
    const kindGiven = op.sectionKind;
    const kind = kindGiven === undefined ? old?.kind : kindGiven === 'section' ? undefined : kindGiven;
    const section: VisualSection = { id, html: old?.html ?? '' };
    if (kind) section.kind = kind;
    const heading = op.heading ?? old?.heading;
    if (heading !== undefined) section.heading = heading;
    if (op.html !== undefined) {
      const cleaned = cleanFor(page, kind, op.html);
      section.html = cleaned.html;
      if (cleaned.stripped.length > 0) r.stripped.push({ id, removed: cleaned.stripped });
    }
    if (old) {
      page.sections[at] = section;
      r.replaced.push(id);
      continue;
    }
    const beforeAt = op.before ? findIndex(op.before) : -1;
    if (op.before && beforeAt < 0) {
      r.skipped.push(`"${id}": before "${op.before}" is not a section, so it was added at the end of its region.`);
    }
    if (beforeAt >= 0) page.sections.splice(beforeAt, 0, section);
    else page.sections.push(section);
    r.added.push(id);
  }

  const steps: VisualStep[] = fresh ? [] : (base.progress ?? []).map((s) => ({ ...s }));
  for (const op of update.steps) {
    const at = steps.findIndex((s) => s.id === op.id);
    if ('stepRemove' in op) {
      if (at < 0) r.skipped.push(`progress: no step "${op.id}" to remove.`);
      else {
        steps.splice(at, 1);
        r.steps.push(op.id);
      }
      continue;
    }
    const old = at >= 0 ? steps[at] : undefined;
    if (!old && !op.title) {
      r.skipped.push(`progress: step "${op.id}" is new, so it needs a \`title\`.`);
      continue;
    }
    let detail = old?.detail;
    if (op.detail !== undefined) {
      const problem = strict ? fragmentProblem(op.detail) : undefined;
      if (problem) {
        r.skipped.push(`progress: the detail of step "${op.id}" is not a complete fragment: ${problem}`);
        continue;
      }
      detail = cleanFor(page, undefined, op.detail).html;
    }
    const step: VisualStep = {
      id: op.id,
      title: op.title ?? old?.title ?? op.id,
      state: op.state ?? old?.state ?? 'todo',
    };
    const result = op.result ?? old?.result;
    if (result !== undefined) step.result = result;
    if (detail !== undefined) step.detail = detail;
    if (old) steps[at] = step;
    else {
      const beforeAt = op.before ? steps.findIndex((s) => s.id === op.before) : -1;
      if (beforeAt >= 0) steps.splice(beforeAt, 0, step);
      else steps.push(step);
    }
    r.steps.push(op.id);
  }
  if (steps.length > 0) page.progress = steps;

  const sectionsChanged = r.replaced.length + r.added.length + r.removed.length > 0;
  const stale = update.lede !== undefined || fresh ? 0 : (base.ledeStale ?? 0) + (sectionsChanged ? 1 : 0);
  if (stale > 0) page.ledeStale = stale;
  return r;
}
