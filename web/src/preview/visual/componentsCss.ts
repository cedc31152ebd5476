// The style sheet of the page components, embedded in every structured page.

const toneRule = (tone: string, v: string) => `[tone="${tone}"]{--qv-tone:var(--qv-${v},currentColor)}`;

export const VISUAL_COMPONENTS_CSS = [
  ':root{--qv-l:20px;--qv-m:14px;--qv-s:12px;--qv-sp1:4px;--qv-sp2:8px;--qv-sp3:12px;--qv-sp4:16px;--qv-sp5:24px;--qv-sp6:32px}',
  'qv-header,qv-facts,qv-figure,qv-section,qv-next,qv-note,qv-progress,qv-step,qv-flow,qv-node,qv-branch,qv-lane,qv-matrix,qv-row,qv-legend,qv-list,qv-item,qv-kv,qv-callout,qv-timeline,qv-event,qv-code{display:block}',
  'qv-status,qv-tag,qv-key,qv-mark,qv-file{display:inline-block}',
  toneRule('ok', 'success') +
    toneRule('warn', 'warning') +
    toneRule('bad', 'danger') +
    toneRule('info', 'info') +
    toneRule('focus', 'accent') +
    toneRule('muted', 'muted'),
  '[tone]{--qv-tone-text:color-mix(in srgb,var(--qv-tone) 78%,var(--qv-fg))}',
  'qv-header{padding-bottom:var(--qv-sp4);margin-bottom:var(--qv-sp5);border-bottom:1px solid var(--qv-border)}',
  'qv-header h1{font-size:var(--qv-l);margin:var(--qv-sp2) 0}qv-header .lede{margin:0 0 var(--qv-sp3)}',
  'qv-status{font-size:var(--qv-s);color:var(--qv-muted)}qv-status::before{content:"";display:inline-block;width:8px;height:8px;border-radius:50%;margin-right:6px;background:var(--qv-accent)}',
  'qv-status[state="done"]::before{background:var(--qv-success)}qv-status[state="blocked"]::before{background:var(--qv-warning)}',
  'qv-facts{display:flex;flex-wrap:wrap;gap:var(--qv-sp5)}qv-facts span{display:flex;flex-direction:column;font-size:var(--qv-s);color:var(--qv-muted)}qv-facts b{font-size:var(--qv-l);color:var(--qv-tone-text,var(--qv-fg))}',
  'qv-figure,qv-section,qv-next{margin:var(--qv-sp5) 0}qv-figure h2,qv-section h2,qv-next h2{font-size:var(--qv-m);margin:0 0 var(--qv-sp3)}',
  'qv-note{font-size:var(--qv-s);color:var(--qv-muted);border-top:1px solid var(--qv-border);padding-top:var(--qv-sp3);margin-top:var(--qv-sp5)}',
  'qv-progress h2 small{font-weight:normal;color:var(--qv-muted)}qv-step{position:relative;padding:0 0 var(--qv-sp3) 24px;border-left:1px solid var(--qv-border);margin-left:7px}',
  'qv-step::before{content:"";position:absolute;left:-8px;top:3px;width:14px;height:14px;border-radius:50%;border:1px dashed var(--qv-muted);background:var(--qv-bg)}',
  'qv-step[state="done"]::before{content:"\\2713";border:0;background:var(--qv-success);color:var(--qv-bg);font-size:10px;text-align:center}',
  'qv-step[state="doing"]::before{border:1px solid var(--qv-accent);background:linear-gradient(90deg,var(--qv-accent) 50%,var(--qv-bg) 50%)}',
  'qv-step[state="error"]::before{content:"!";border:0;background:var(--qv-danger);color:var(--qv-bg);font-size:10px;text-align:center}',
  'qv-step[state="blocked"]::before{content:"\\2013";border:1px solid var(--qv-warning);color:var(--qv-warning);font-size:10px;text-align:center}',
  'qv-step .qv-state{margin-left:6px;font-size:var(--qv-s);color:var(--qv-muted)}qv-step .result{display:block;color:var(--qv-muted)}',
  'qv-node{border:1px solid var(--qv-tone,var(--qv-border));border-radius:var(--qv-radius);padding:var(--qv-sp2) var(--qv-sp3);margin:0 0 var(--qv-sp4)}',
  'qv-node span{display:block;color:var(--qv-muted);font-size:var(--qv-s)}qv-branch{display:flex;gap:var(--qv-sp3)}qv-branch>qv-node{flex:1}',
  'qv-lane{border:1px dashed var(--qv-border);border-radius:var(--qv-radius);padding:var(--qv-sp3);margin-bottom:var(--qv-sp4)}',
  'qv-matrix{display:table;width:100%;border-collapse:collapse}qv-row{display:table-row}qv-row>*{display:table-cell;padding:4px 8px;border-bottom:1px solid var(--qv-border)}',
  'qv-mark{color:var(--qv-tone-text,var(--qv-fg))}qv-mark[tone="ok"]::before{content:"\\2713 "}qv-mark[tone="bad"]::before{content:"\\2715 "}qv-mark[tone="warn"]::before{content:"! "}qv-mark[tone="muted"]::before{content:"\\2014 "}',
  'qv-item{padding:var(--qv-sp3) 0;border-bottom:1px solid var(--qv-border)}qv-item[tone="muted"] strong{text-decoration:line-through}',
  'qv-item[recommended]{border:1px solid var(--qv-accent);border-radius:var(--qv-radius);padding:var(--qv-sp3)}qv-item[recommended]::before{content:var(--qv-t-recommended,"Do this first");display:block;font-size:var(--qv-s);color:var(--qv-accent)}',
  'qv-item p[fix]::before{content:var(--qv-t-fix,"Fix") ": ";font-weight:600}',
  'qv-tag{font-size:var(--qv-s);padding:0 6px;border-radius:999px;background:color-mix(in srgb,var(--qv-tone,var(--qv-muted)) 15%,transparent);color:var(--qv-tone-text,var(--qv-fg))}',
  'qv-key{width:18px;height:18px;border-radius:50%;text-align:center;font-size:11px;background:var(--qv-tone,var(--qv-accent));color:var(--qv-bg);margin-right:6px}',
  'qv-kv{display:grid;grid-template-columns:auto 1fr;gap:4px var(--qv-sp4)}qv-kv dt{color:var(--qv-muted)}qv-kv dd{margin:0}',
  'qv-callout{border-radius:var(--qv-radius);padding:var(--qv-sp3);background:color-mix(in srgb,var(--qv-tone,var(--qv-warning)) 10%,transparent)}',
  'qv-event{padding-left:var(--qv-sp4);border-left:2px solid var(--qv-border);margin-bottom:var(--qv-sp2)}qv-event time{display:inline-block;min-width:96px;font-family:var(--qv-mono)}',
  'qv-file{font-family:var(--qv-mono);font-size:var(--qv-s);border:1px solid var(--qv-border);border-radius:6px;padding:2px 6px;cursor:pointer}',
  'qv-file .qv-file-dir{color:var(--qv-muted);margin-left:6px}qv-file .qv-file-more{border:0;background:none;color:inherit;cursor:pointer}',
  'qv-file[missing]{border-style:dashed;opacity:.7}qv-file[missing]::after{content:" \\00b7 " var(--qv-t-file-missing,"not found")}qv-file[toolarge]::after{content:" \\00b7 " var(--qv-t-file-toolarge,"too large to show here")}',
  'qv-code pre{margin:4px 0;overflow:auto;font-family:var(--qv-mono);font-size:var(--qv-s)}qv-code pre span[data-n]::before{content:attr(data-n);display:inline-block;width:3em;color:var(--qv-muted)}',
  '.qv-table{overflow-x:auto}.qv-table table{width:100%;font-size:13px;font-variant-numeric:tabular-nums;border-collapse:collapse}.qv-table td[tone]{color:var(--qv-tone-text);font-weight:600}',
].join('');
