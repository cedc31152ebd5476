/** Schemas of the automation, web, scheduler, MCP, visual and board tools. */
import type { ToolSchema } from '../../model';

type Prop = Record<string, unknown>;
const s = (description: string, extra: Prop = {}): Prop => ({ type: 'string', description, ...extra });
const n = (description: string): Prop => ({ type: 'number', description });
const b = (description: string): Prop => ({ type: 'boolean', description });
const strings = (description: string): Prop => ({ type: 'array', items: { type: 'string' }, description });
const obj = (description: string, extra: Prop = {}): Prop => ({ type: 'object', description, ...extra });

function fn(name: string, description: string, properties: Record<string, Prop>, required: string[]): ToolSchema {
  return { type: 'function', function: { name, description, parameters: { type: 'object', properties, required } } };
}

const ROOT_TEXT =
  'For scope "project": Multi-directory workspace only: which workspace directory this belongs to — one of the listed absolute paths. Omit in a single-directory workspace';

export const AUTOMATION_SCHEMAS: Record<string, ToolSchema> = {
  computer_use: fn(
    'computer_use',
    'Control the local GUI for things nothing else can reach. Prefer run_shell and browser_use, except that a product the user has as a desktop app (Feishu/Lark, Slack, DingTalk, WeCom, QQ, WeChat) is worked on in that app first because it is already signed in. ' +
      "Always `snapshot` first and act on #refs; pixels are only a fallback. `request_access` with the user's approval comes before any other action. Terminals and IDEs are click-only: typing, key sending and right-click into them are refused. " +
      '`request_access` receives `planned_actions` and either returns the UI to act on (with the working rules and, for a single running app, its current UI) or tells you to hand the task to `task` with `subagent_type` "gui". The computer-use manual (listed under Available skills) has the details.\n' +
      'Actions: probe checks permissions; apps lists running apps; request_access asks approval (required first); open_app brings a running app to the front or launches one (pass the bundle name or path that `apps` reports); snapshot reads the accessibility tree with #refs (stable across snapshots); ' +
      'screenshot captures the app window or, with full_screen, the display; semantic actions on a #ref are preferred; every UI-changing action reports an effect of confirmed, unverifiable or suspected_noop plus what changed, and a write is confirmed only by reading the value back; wait_for waits up to 10 s for `text` (or its disappearance with `gone`); batch runs several steps in one call.',
    {
      action: s('What to do', {
        enum: [
          'probe',
          'apps',
          'request_access',
          'release',
          'open_app',
          'snapshot',
          'screenshot',
          'wait_for',
          'press',
          'focus',
          'toggle',
          'select',
          'expand',
          'collapse',
          'show_menu',
          'set_value',
          'type_text',
          'increment',
          'decrement',
          'scroll_into_view',
          'click',
          'double_click',
          'right_click',
          'move',
          'hover',
          'drag',
          'scroll',
          'key',
          'type',
          'wait',
          'batch',
        ],
      }),
      app: s('Target application name'),
      pid: n('Process id from `apps`; an unambiguous alternative to `app`'),
      apps: strings('For request_access: the apps needed'),
      reason: s("For request_access: one sentence in the user's language, shown to the user"),
      planned_actions: n(
        'For request_access (always pass it): how many UI-changing actions the whole task needs; looking does not count, a read-only task is 0',
      ),
      query: s('For snapshot: keep elements whose name or value contains it'),
      window: s('For snapshot: expand only the window whose title contains it'),
      ocr: b('For snapshot: omit = automatic [ocr] lines, false = off, true = forced'),
      with_image: b('For snapshot: add a window screenshot'),
      full_screen: b('For screenshot: the whole main display (approved once by the user)'),
      gone: b('For wait_for: wait for disappearance'),
      timeout_ms: n('For wait_for: max wait, up to 10000'),
      ref: s(
        'Element id such as e12: target of semantic actions; centre point for click, double_click, right_click, move, scroll; subtree for snapshot; zoom for screenshot',
      ),
      value: s('For set_value / type_text: the text value'),
      text: s('For type: the text; for key: the chord ("cmd+shift+a", "Return"); for wait_for: label or value'),
      submit: b('For type / type_text / set_value: press Return afterwards'),
      x: n('Pixel x of the most recent screenshot (scaling handled locally)'),
      y: n('Pixel y of the most recent screenshot'),
      x2: n('Drag end x'),
      y2: n('Drag end y'),
      region: {
        type: 'array',
        items: { type: 'number' },
        description: 'For screenshot: [x, y, w, h] in screenshot pixels',
      },
      scroll_direction: s('Scroll direction', { enum: ['up', 'down', 'left', 'right'] }),
      scroll_amount: n('Scroll amount'),
      duration_ms: n('For wait'),
      interactive_only: b('For snapshot: only actionable elements (default true)'),
      max_chars: n('Output limit'),
      offset: n('For snapshot with ref: skip this many direct children'),
      steps: {
        type: 'array',
        items: { type: 'object' },
        description: 'For batch: action objects run in order, stopping at the first failure; max 20',
      },
    },
    ['action'],
  ),
  browser_use: fn(
    'browser_use',
    "Drive a real browser with a dedicated profile that starts logged out. For a site that needs the user's login choose `import_login` (copy that site's sign-in into the managed browser; the default) or `use_my_chrome` (work inside the user's live browser) without asking which. " +
      'A product that also has a desktop app is tried with computer_use first. Act on #refs from `snapshot`, or on x / y from a screenshot when a target has no id. Prefer it over open_url for interaction, rendered state or console errors. Read the browser-use manual first.\n' +
      "Actions: status lists the back ends; open starts the managed browser (goto starts it too); goto, back and reload wait until the page settles; snapshot reads interactive elements with #refs; find is a cheap search; text is the page's inner text; " +
      'click, fill, select, key, goto, back and reload return what changed since the last snapshot (new elements marked *); console and network read collected events; eval is an escape hatch; front brings the window forward (QR codes, one-time codes, CAPTCHAs); ' +
      'ask_user_to_point asks the user to click an element and returns its id; save_recipe records the steps just done with stable locators; run replays a recipe or locator steps; recipes and delete_recipe list and remove them; in batch, steps using old refs after a page-changing step are skipped.',
    {
      action: s('What to do', {
        enum: [
          'status',
          'open',
          'use_my_chrome',
          'import_login',
          'close',
          'tabs',
          'new_tab',
          'close_tab',
          'goto',
          'back',
          'reload',
          'snapshot',
          'find',
          'text',
          'screenshot',
          'click',
          'fill',
          'select',
          'hover',
          'scroll_into_view',
          'key',
          'scroll',
          'console',
          'network',
          'eval',
          'batch',
          'front',
          'wait_for',
          'run',
          'save_recipe',
          'recipes',
          'delete_recipe',
          'ask_user_to_point',
        ],
      }),
      url: s('Address'),
      tab: s(
        'Tab id from tabs / new_tab; omit = most recent tab. Calls naming different tabs in one step run in parallel',
      ),
      ref: s('Element id such as e7'),
      x: n('For click without ref: pixel x of the most recent screenshot'),
      y: n('For click without ref: pixel y of the most recent screenshot'),
      value: s('For fill / select'),
      text: s('For find: case-insensitive substring'),
      reason: s("For use_my_chrome / import_login, in the user's language: why the signed-in browser is needed"),
      recipe: s('For run: saved recipe name'),
      params: obj("For run: values for the recipe's {{params}}"),
      name: s('For save_recipe / delete_recipe: letters, digits, _ or -'),
      description: s('For save_recipe: one sentence'),
      target: obj('For wait_for and run steps: {label} or {role, name} or {text} or {css}, optional nth'),
      timeout_ms: n('For wait_for: default 8000, max 30000'),
      key: s('Enter, Tab, Escape, arrows, Home, End, PageUp, PageDown'),
      direction: s('Scroll direction', { enum: ['up', 'down', 'left', 'right'] }),
      amount: n('For scroll: pixels, default 600'),
      expression: s('For eval: a script expression'),
      pattern: s('For console / network: case-insensitive substring, not a regex'),
      limit: n('Limit'),
      clear: b('For console / network: clear after reading'),
      full_page: b('For screenshot: the whole page'),
      labels: b('For screenshot: draw element ids on the image'),
      headless: b('For open or the goto that starts the browser: no window (default false)'),
      max_chars: n('Output limit'),
      steps: {
        type: 'array',
        items: { type: 'object' },
        description:
          'For batch: action objects with #refs, in order, stop at the first failure, max 20; for run / save_recipe: locator steps {action: goto, click, fill, select, key, wait_for, extract or eval; url, target, value, key, text, as}, values may contain {{param}}',
      },
    },
    ['action'],
  ),
  search_web: fn(
    'search_web',
    'Real-time web search. The top results come with an excerpt of the page text; open a result with open_url. Several search_web calls in one step run in parallel.',
    { query: s('Search query') },
    ['query'],
  ),
  open_url: fn(
    'open_url',
    'Fetch a page and return its body as markdown. Long pages are saved to a local file and the result gives a preview, the file path and a heading index (continue with read_file or grep on that file). ' +
      'GitHub links are read through GitHub directly (repository, directory, file, issue, pull request and release pages; a GitHub search opens the GitHub search page; a 404 lists the closest existing paths). ' +
      'Sites that block automated fetches are retried through a server-side reader and then a headless browser; after HTTP 401, 403 or 429 the page cannot be read. **It is not a search engine.** A real 404 means the page does not exist. ' +
      'Pages behind a login cannot be read; cross-host redirects are not followed, the new address is reported.',
    { url: s('Page address') },
    ['url'],
  ),
  repo_clone: fn(
    'repo_clone',
    'Download a public GitHub repository as files (default branch or `ref`, no git history) into a local cache and return its absolute path, top-level entries and README. Explore it with grep and read_file. A repository is re-downloaded at most once a day.',
    { repo: s('owner/name or a GitHub repository URL'), ref: s('Branch, tag or commit; omit for the default branch') },
    ['repo'],
  ),
  scheduler: fn(
    'scheduler',
    'At each trigger the client starts a new turn with the task\'s prompt. `create` needs `name`, `interval` and `prompt`; convert natural language into a canonical interval ("every day at 8am" = `daily@08:00`, "every Monday at 9" = `weekly@mon 09:00`) or ask. ' +
      "A task is pinned to the conversation's model and group. `update` changes in place only the fields passed. **Never delete + recreate a task to change it.** `list` returns every task with its run history and cost; with `id` one task and all retained runs. pause, resume and delete take `id`, and ids only come from `list`.",
    {
      action: s('What to do', { enum: ['create', 'update', 'list', 'pause', 'resume', 'delete'] }),
      id: s('Task id; required except for create and list'),
      name: s('Short title'),
      prompt: s('Instruction run on each trigger; it must stand on its own'),
      interval: s(
        '"every N" form 60s / 5m / 2h / 1d (minimum 60s); clock form daily@08:00 (a list of times allowed), weekly@mon 09:00 (days mon..sun, lists or ranges), monthly@1 08:00 (dates 1-31); with recurring false a clock spec means once at the next such time',
      ),
      window: s(
        '"HH:mm-HH:mm" local daily active window, may span midnight; interval form only; "always" removes it on update',
      ),
      recurring: b('Default true; false = run once'),
      fire_immediately: b('Create only: also run now (default false)'),
      durable: b('Create only: restored after a restart (default true)'),
      expires_in: s('Auto-pause after e.g. 30d; "never"; a new task defaults to 7 days'),
      session: s('Where triggers run: current (create default), new, per_day, per_run'),
      history_rounds: s('Carried rounds of a shared conversation: a non-negative integer, 0 = none, "unlimited"'),
      archive_after_days: s(
        'Archiving of the task\'s conversations: a number of days or "never"; new per_day / per_run tasks default to 7',
      ),
      model: s('Pinned model name (group-scoped); "auto" unpins on update'),
      group: s("Group code; defaults to the conversation's group"),
      tag: s('Display label'),
    },
    ['action'],
  ),
  get_mcp_tools: fn(
    'get_mcp_tools',
    'Look up the input schemas of tools of the user\'s MCP servers (servers and tool names are listed under "MCP servers" in the context). Scope it to one server; the whole catalog (no arguments) is a last resort with truncated descriptions. `server` + `tool` gives one complete schema; `pattern` searches names and descriptions with a regex. A schema once in the conversation stays valid.',
    {
      server: s('As listed under MCP servers: full schemas of all its tools'),
      tool: s('Only together with server: one complete schema'),
      pattern: s('Regular expression; may be combined with server'),
    },
    [],
  ),
  call_mcp_tool: fn(
    'call_mcp_tool',
    'Invoke a tool of an MCP server. Build `arguments` from the schema returned by get_mcp_tools. The user approves each call and sees the arguments verbatim.',
    {
      server: s('Server name'),
      tool: s('Tool name'),
      arguments: obj("The tool's input", { additionalProperties: true }),
      description: s("One sentence in the user's language, shown on the approval card"),
    },
    ['server', 'tool', 'description'],
  ),
  mcp_manage: fn(
    'mcp_manage',
    "Add, change or remove an MCP server in the user's config, or set its invocation. Every write is approved by the user. Read the `mcp-setup` skill first unless the package name and variables are known; never invent a credential. Scope global unless the server belongs to this repository. After a write the server (re)starts and the result reports how it went.",
    {
      action: s(
        'add also updates an existing name: command, args, cwd and url are replaced, existing env and headers values are kept and only passed keys override them',
        { enum: ['add', 'remove', 'set_invocation'] },
      ),
      invocation: s('auto (default): listed in every conversation; manual: only when the user picks it', {
        enum: ['auto', 'manual'],
      }),
      name: s('Server name, e.g. github'),
      scope: s('Config file: global (default) or project', { enum: ['global', 'project'] }),
      root: s(ROOT_TEXT),
      command: s('Executable, e.g. npx; omit for HTTP servers'),
      args: strings('Arguments'),
      env: obj('Environment of the process', { additionalProperties: { type: 'string' } }),
      cwd: s('Defaults to the workspace root'),
      url: s('Streamable HTTP endpoint instead of a command'),
      headers: obj('HTTP headers for `url`', { additionalProperties: { type: 'string' } }),
    },
    ['action', 'name'],
  ),
  visualize: fn(
    'visualize',
    'Show a visual in the preview pane beside the chat, rendered live while written. Page order: header (`title`, `lede` = the current conclusion in 1-2 sentences, optional `status` and `facts`), progress (`progress` steps), figures (kind figure), sections (default kind, each with a heading), next steps (kind next), notes (kind note). ' +
      'Updates carry only what changes: a section or step with an existing id is replaced in place, a new id is added at the end of its region or before `before`, {id, remove: true} deletes; `restart: true` starts a new page, and a different `title` in a later user request starts one too. ' +
      'Sections are written with the qv- components plus plain HTML; local workspace files are referenced with the `qv-file:` prefix. External scripts, styles and fonts load only from the allowed CDNs (put them in `head`). One column that reads in a 360 px pane, usually under 40 KB. Never paste the HTML into the reply. Read the skill `visualize` first.',
    {
      title: s('Short name; a different title in a new request starts a new page'),
      status: s('Where the work stands', { enum: ['working', 'done', 'blocked', 'decide'] }),
      lede: s('Current conclusion; inline b, code and links allowed'),
      facts: {
        type: 'array',
        items: {
          type: 'object',
          properties: {
            value: { type: 'string' },
            label: { type: 'string' },
            tone: { type: 'string', enum: ['ok', 'warn', 'bad', 'info', 'focus', 'muted'] },
          },
        },
        description: 'Key numbers shown large',
      },
      progress: {
        type: 'array',
        items: { type: 'object' },
        description:
          'Steps merged by id: {id, title (required for a new step), state: todo, doing, done, blocked, error, result, detail (rich HTML), before, remove}',
      },
      sections: {
        type: 'array',
        items: { type: 'object' },
        description: 'Page content: {id, kind: figure, section (default), next, note, heading, html, before, remove}',
      },
      head: s('Page-wide style, meta, script src and link from the allowed CDNs; replaces the previous head'),
      restart: b('Start a new page'),
      bare: b('A plain browser page'),
    },
    ['title'],
  ),
  workspace_board: fn(
    'workspace_board',
    "Read and operate the workspace boards (panels declared by a board.json in the workspace's board skills) and check boards you create or edit; design help is the skill `workspace-board`. list: boards with data sources, actions, approval state and last runs; read {board}: the latest value of every data source, errors, recent runs; " +
      "runs {board, action_id?, run_id?}: history, with run_id the full output; run {board, action_id, params?}: runs an action exactly like the user's button; check {board}: required after writing or editing a board.",
    {
      action: s('What to do', { enum: ['list', 'read', 'runs', 'run', 'check'] }),
      board: s('Board id (folder name) or title; optional when the workspace has one board'),
      action_id: s('For run; for runs a filter'),
      params: obj('For run: values by parameter id'),
      run_id: s("For runs: one run's full output"),
      limit: n('For runs: 1-50, default 15'),
    },
    ['action'],
  ),
};
