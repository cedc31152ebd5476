/** The options of a model select: the service's models first, each gateway's under its name. */
import { Fragment } from 'react';
import type { ModelCatalogEntry, ModelChoice } from '../services';

/** A model's option value; NUL joins the parts because group codes and model ids may hold ":". */
export function modelOptionValue(choice: Pick<ModelChoice, 'groupCode' | 'model'>): string {
  return `${choice.groupCode}\u0000${choice.model}`;
}

/** The entries in the order they are drawn: ungrouped ones, then one run per group name. */
export function groupModelEntries(
  list: readonly ModelCatalogEntry[],
): { name?: string; code?: string; entries: ModelCatalogEntry[] }[] {
  const out: { name?: string; code?: string; entries: ModelCatalogEntry[] }[] = [];
  const loose = list.filter((entry) => !entry.groupName);
  if (loose.length) out.push({ entries: loose });
  for (const entry of list) {
    if (!entry.groupName) continue;
    const run = out.find((g) => g.code === entry.groupCode);
    if (run) run.entries.push(entry);
    else out.push({ name: entry.groupName, code: entry.groupCode, entries: [entry] });
  }
  return out;
}

export function ModelOptions({
  list,
  value = modelOptionValue,
}: {
  list: readonly ModelCatalogEntry[];
  value?: (entry: ModelCatalogEntry) => string;
}) {
  return (
    <>
      {groupModelEntries(list).map((group) => {
        const options = group.entries.map((entry) => (
          <option key={`${entry.groupCode}/${entry.model}`} value={value(entry)}>
            {entry.label ?? entry.model}
          </option>
        ));
        return group.name ? (
          <optgroup key={group.code} label={group.name} data-group={group.code}>
            {options}
          </optgroup>
        ) : (
          <Fragment key="">{options}</Fragment>
        );
      })}
    </>
  );
}
