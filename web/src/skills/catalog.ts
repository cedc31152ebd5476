/**
 * The built-in skills: one definition per manual shipped with the app, in the order the skills
 * store lists and writes them. The manuals themselves are the Markdown files under ./builtin.
 */
import { imageModelTable, videoModelTable } from '../model/catalog/media';

export interface BundledReference {
  name: string;
  summary: string;
  body: string;
}

export interface BundledSkill {
  id: string;
  description: string;
  whenToUse: string;
  ui: { titleKey: string; summaryKey: string; capabilityKey: string };
  tools: string[];
  permissions: string[];
  /** The tool group whose switch belongs with the skill. */
  toolGroup: string | null;
  instructions: string;
  references?: BundledReference[];
}

type Definition = Omit<BundledSkill, 'ui' | 'instructions' | 'references'> & {
  references?: { name: string; summary: string }[];
};

const DEFINITIONS: Definition[] = [
  {
    id: 'workspace-fs',
    description: "Search, read, precisely edit and write files and directories inside the user's authorized workspace.",
    whenToUse:
      'The user wants content written into a file or saved to the workspace, or wants to view the project structure, read, list or search files, or edit or analyze code in the repo.',
    tools: ['read_file', 'write_file', 'edit', 'grep', 'glob', 'list_dir'],
    permissions: ['fs_read', 'fs_write'],
    toolGroup: 'fs',
  },
  {
    id: 'mcp-setup',
    description:
      'Add, modify and troubleshoot MCP servers for the user: package names and required credentials of common servers, and where the config files live.',
    whenToUse:
      "The user wants an external system (a database, GitHub, Figma, Notion…) connected through MCP, an MCP server added or configured, or asks why one is not working. Also read it before `mcp_manage` when you do not already know that server's package name and required environment variables.",
    tools: ['mcp_manage', 'get_mcp_tools', 'call_mcp_tool'],
    permissions: ['fs_write'],
    toolGroup: 'mcp',
  },
  {
    id: 'lsp-setup',
    description:
      'Code understanding: go to definition, find references, inspect types, get diagnostics after edits; installs a missing language server itself.',
    whenToUse:
      'While reading or editing code you need where a symbol is defined, its real references or its type — especially before a rename or a signature change — or whether an edited file has compile or type errors. Prefer it over grep for these; when no language server is installed, install one with `lsp(operation="install")` instead of falling back to grep.',
    tools: ['lsp'],
    permissions: ['fs_read'],
    toolGroup: 'lsp',
  },
  {
    id: 'run-shell',
    description:
      "Run non-interactive commands on this machine; what needs the user's approval follows the workspace's sandbox and approval settings.",
    whenToUse:
      'You need to run a terminal command: git status and diffs, build or test, package management, searching with rg/find, or the user asks for something to be run in the terminal.',
    tools: ['run_shell'],
    permissions: ['shell_read', 'shell_write'],
    toolGroup: 'shell',
  },
  {
    id: 'web-research',
    description: 'Server-side web search and web page reading.',
    whenToUse:
      'The question involves time-sensitive information (news, prices, version numbers, recent events), needs outside material as evidence, or the user gave you a link to read. Any fact that your training data may have gotten stale on, search first.',
    tools: ['search_web', 'open_url', 'repo_clone'],
    permissions: ['network'],
    toolGroup: 'web',
  },
  {
    id: 'browser-use',
    description:
      'Open web pages, read the page structure, click and fill forms, read the console and network requests (in a separate browser profile).',
    whenToUse:
      'The task needs a real browser: interacting with a page (clicking, filling, submitting), verifying rendered UI, reading console errors or network requests, testing a local dev server, or reading a page that needs JavaScript to render. For plain static text, open_url is cheaper — use that instead.',
    tools: ['browser_use'],
    permissions: ['browser_use'],
    toolGroup: 'browser',
    references: [
      {
        name: 'escape-hatch-and-pitfalls',
        summary: 'when page scripting is the right tool, and the failure modes that waste whole turns',
      },
    ],
  },
  {
    id: 'computer-use',
    description:
      "Take screenshots, read the UI structure, click and type to drive graphical apps that have no command line (terminals and IDEs are click-only: no typing commands on the user's behalf).",
    whenToUse:
      'The task can only be done through a graphical interface: a native desktop app with no CLI or API, a simulator, a hardware control panel, verifying a GUI app you just built. Not for anything a shell command can do, and not for web pages.',
    tools: ['computer_use'],
    permissions: ['computer_use'],
    toolGroup: 'computer',
    references: [
      {
        name: 'screenshots',
        summary: 'multiple displays, high-density screens, zooming into a region, which coordinates a screenshot uses',
      },
      { name: 'per-app-limits', summary: 'what each application tier allows and which browser each tool reaches' },
      {
        name: 'stuck-and-alternatives',
        summary:
          'legitimate alternative routes when an action is blocked, and where switching tactics ends and bypassing permissions begins',
      },
    ],
  },
  {
    id: 'image-gen',
    description:
      'Generate an image from a description and save it in the workspace; can also edit a workspace image given as reference. Billed per image — only when the user explicitly asks.',
    whenToUse:
      'The user asks for any picture: draw or generate an image, an icon, avatar, wallpaper, cover, illustration, sticker, logo, poster, UI mockup or game asset. Do not hand-write SVG or ASCII art instead.',
    tools: ['generate_image'],
    permissions: ['network', 'fs_write'],
    toolGroup: 'image',
  },
  {
    id: 'video-gen',
    description:
      'Generate a short video clip from a description, optionally from a first/last frame or reference images, videos and audio, and save it in the workspace. Billed per clip or per second and takes minutes — only when the user explicitly asks.',
    whenToUse:
      'The user asks for a video, clip, animation, motion shot, or to animate or bring a picture to life. Do not substitute a GIF, a slideshow, an HTML/CSS animation or a script that stitches frames.',
    tools: ['generate_video'],
    permissions: ['network', 'fs_write'],
    toolGroup: 'video',
  },
  {
    id: 'skill-creator',
    description:
      'Turn a flow that just worked into a reusable skill (installed locally or written into the repo, optionally with scripts and reference material), import skills from GitHub, npm or a local directory, and improve existing skills.',
    whenToUse:
      'The user wants a flow that just worked kept for next time ("always do it this way", "remember this flow"), an existing skill changed, or a skill written into the repo for the team; or you just finished a multi-step flow that will clearly recur — offer to save it. Also for installing skills others wrote: the user asks to install or import a skill, asks whether one exists, or just pastes a repo URL, owner/repo, npm package name or local folder path.',
    tools: ['save_skill', 'import_skill'],
    permissions: ['skill_write'],
    toolGroup: 'skill-author',
    references: [
      {
        name: 'importing',
        summary:
          'installing a skill that someone else wrote: finding the real source, what `import_skill` accepts, repositories with many skills, private repositories and archives, reading before installing',
      },
    ],
  },
  {
    id: 'hook-manager',
    description:
      'Attach "things to do every time" to Agent lifecycle events: auto-format after writing files, block dangerous operations, notify when a task ends; also inspects, toggles and debugs existing hooks.',
    whenToUse:
      'The user wants something to happen automatically every time the agent does something: format or test after every file write, block a kind of command or path, ask before dangerous operations, notify when a task ends, stop prompting for a kind of operation; or mentions hooks directly (create one, why it is not firing, turn one off).',
    tools: ['hook_manage'],
    permissions: ['hooks_manage'],
    toolGroup: 'hooks',
  },
  {
    id: 'client-basics',
    description: 'Adjust notification switches, review the reminder history, and diagnose "why was I not notified".',
    whenToUse:
      "The user talks about this app's notifications or reminders: too many or too noisy, turn some off or on, do not disturb, test them, or why a notification never arrived (including on the phone or after a scheduled task); also before you tell the user they will be notified when something finishes — check first that they actually will.",
    tools: ['notification_manage'],
    permissions: [],
    toolGroup: 'client',
  },
  {
    id: 'visualize',
    description:
      "Render visuals in the user's preview pane (conclusions, progress of multi-step work, how something works, architecture, comparisons, data, local files and code excerpts); covers the page layout, the component reference, how to write progress, page skeletons by situation, figures and charts, and how to update cheaply.",
    whenToUse:
      'The user asks to draw, visualize or chart something, or to see an architecture or a flow; or the answer is a standalone analytical artifact better seen beside the chat than as markdown: a diagram, how something works, a multi-column comparison, a chart, a dashboard, a timeline, categorized findings. Read it before your first `visualize` call.',
    tools: ['visualize'],
    permissions: [],
    toolGroup: 'visualize',
    references: [
      {
        name: 'charts',
        summary:
          'which chart for which data, chart rules, charts in islands, other chart kinds, diagrams written as text',
      },
    ],
  },
  {
    id: 'workspace-board',
    description:
      'Build and maintain workspace boards: persistent panels beside the chat with live data tiles and one-click actions that run without the model (board.json, data scripts, refresh policies, alerts, header widgets, schedules), and use existing boards to answer and act.',
    whenToUse:
      'The user wants a dashboard, panel, status page or buttons for things they check or run often in this workspace ("put deploy on a button", "show me the site health all the time", "add the balance to the top bar"), wants to change or fix a board, or asks something a board in this workspace measures or does. Read it before writing or editing any board.json.',
    tools: ['workspace_board'],
    permissions: [],
    toolGroup: 'board',
    references: [
      { name: 'views', summary: 'the exact JSON each tile view expects, with a worked example' },
      { name: 'examples', summary: 'three complete board files with different refresh decisions' },
      { name: 'html-tiles', summary: 'free-form html tiles and their page bridge' },
    ],
  },
  {
    id: 'quorvik-platform',
    description:
      "Check the Zentaro account's credit balance and spend, do the daily check-in, manage API keys, see which devices are signed in to the account and sign them out (every write asks the user to confirm).",
    whenToUse:
      'The user asks about their Zentaro account — the account this app is signed in with; "my account" with no other service named means this one: credits left, spend this week / month or by model, an overall account checkup, the daily check-in, creating, listing or deleting API keys, which groups and models are available, or account security: "my account was stolen / hacked", which devices or browsers are signed in, signing other devices out.',
    tools: ['quorvik_account', 'quorvik_usage', 'quorvik_api_key', 'quorvik_login_sessions', 'quorvik_device_sign_in'],
    permissions: ['quorvik_read', 'quorvik_write'],
    toolGroup: 'quorvik',
  },
  {
    id: 'scheduler',
    description:
      'Run instructions on a schedule (periodic checks, daily reports), run long commands in the background (dev server, tests), and watch logs or status streams.',
    whenToUse:
      'The user wants something done on a schedule (every N minutes, every day at a set time, remind me in 20 minutes), a long-running command started and kept running in the background (a dev server, the full test suite, a build), or something that keeps changing watched (tail a log, wait for CI to finish, poll an endpoint).',
    tools: ['scheduler', 'run_background', 'monitor', 'task_output', 'task_input', 'kill_task'],
    permissions: ['schedule', 'shell_read'],
    toolGroup: 'background',
  },
  {
    id: 'session-organizer',
    description:
      'Find and read past conversations, organize them (tag, pin, favorite, rename, archive, move to a workspace), and run tasks in parallel conversations and collect their results.',
    whenToUse:
      'The user refers to a past conversation (the one where we did X, what we tried or concluded last time) or wants conversations found, pinned, renamed, tagged, archived or moved to a workspace, or the sidebar tidied; or wants work spread over several conversations: one per task or module, run in parallel, message or wait on other conversations, stop one that went off track, and collect their results.',
    tools: ['session_manage', 'session_read', 'session_dispatch'],
    permissions: ['session_manage'],
    toolGroup: 'session',
  },
  {
    id: 'workspace-manager',
    description:
      'Create a workspace for a project (it may span several directories), add or remove directories, switch, rename, reorder, archive it, or remove it from the list.',
    whenToUse:
      'The user wants a workspace created, switched to, renamed, pinned, archived (a project wrapped up and put away) or removed, or another repository added to it so front-end and back-end can be changed together; or asks which workspaces exist or where output will land. Also when a task needs a dedicated directory and none is set up yet.',
    tools: ['workspace_manage'],
    permissions: ['workspace_manage'],
    toolGroup: 'workspace',
  },
  {
    id: 'agent-manager',
    description:
      "Create, modify, duplicate and delete the user's own Agent presets, or adjust / reset the built-in ones.",
    whenToUse:
      "The user wants an assistant or Agent dedicated to a job, an Agent's prompt changed, a built-in Agent reset or copied, or one deleted; or asks which Agents exist. Also when the user keeps repeating the same lengthy instructions every conversation — that is a preset waiting to be made.",
    tools: ['agent_manage'],
    permissions: ['agent_manage'],
    toolGroup: 'agent',
  },
  {
    id: 'quorvik-guide',
    description:
      'How Quorvik itself is installed and used: desktop, phone and the Linux CLI executor (server install, QR sign-in, systemd, updates), controlling one device from another, connecting a third-party API gateway (own base URL and key) as a model group, and where each feature and setting lives.',
    whenToUse:
      'The user asks about Quorvik itself rather than their task: installing or updating it (including on a Linux server), signing a machine in by QR code, controlling a computer from the phone or a device missing from the list, using their own API here (a relay / proxy API / OpenAI-compatible base URL and key, their own vendor key) or adding, fixing, re-pricing or removing such a third-party gateway or group, where a setting or feature is, download links. Read it before searching the web or npm for how Quorvik is distributed.',
    tools: [],
    permissions: [],
    toolGroup: null,
    references: [
      {
        name: 'cli-server',
        summary:
          'the command-line executor on a Linux server after installation: service user, everyday commands, running without a service manager, removal, troubleshooting',
      },
      {
        name: 'remote-control',
        summary:
          'controlling one device from another: who may control whom, requirements, picking a device, what works remotely, remote update, a checklist for a missing device',
      },
      {
        name: 'ui-map',
        summary: 'where every setting, page, chip and shortcut is, with names as the interface shows them',
      },
      {
        name: 'third-party-gateways',
        summary:
          'after a gateway is connected: failed additions, a missing group, prices and spend, managing gateways with its tool',
      },
    ],
  },
  {
    id: 'zentaro-api',
    description:
      'Using the Zentaro API: what to put in base_url and endpoints, how to configure SDKs and coding tools, model naming conventions, how to read errors and rate limits.',
    whenToUse:
      'Calling the Zentaro API ({{service:site}}, {{service:apiHost}}) from the user\'s own code or tools instead of chatting in the application: what to put in the base URL, wiring an SDK or a tool such as Claude Code, Codex, Cherry Studio or Cline to it, writing calling code with a key, which endpoints exist (embeddings, images, video tasks), or such a request returned 401, 403, 429 or "model not found".',
    tools: ['quorvik_api_key', 'quorvik_account', 'run_shell', 'write_file', 'open_url'],
    permissions: ['quorvik_read', 'quorvik_write', 'shell_read', 'fs_write', 'network'],
    toolGroup: null,
    references: [
      {
        name: 'video-api',
        summary:
          'video models over the API: the two task protocols, request and response shapes, polling, download, billing and refunds',
      },
      {
        name: 'errors-and-limits',
        summary:
          "the service's error envelopes and code table, rate limits, how credits are computed, a troubleshooting order",
      },
    ],
  },
];

/** Ids of built-in skills that no longer exist: their folders are removed and imports may not use them. */
export const RETIRED_SKILL_IDS: readonly string[] = [
  'open-path',
  'export-pdf',
  'clipboard',
  'gateway-setup',
  'newapi-user',
  'account-checkup',
];

const FILES = import.meta.glob<string>('./builtin/**/*.md', { query: '?raw', import: 'default', eager: true });

function file(path: string): string {
  const text = FILES[`./builtin/${path}`];
  if (text === undefined) throw new Error(`built-in skill file missing: ${path}`);
  return text.trim();
}

function instructionsOf(id: string): string {
  const text = file(`${id}/manual.md`);
  if (id === 'image-gen') return text.replace('{{imageModelTable}}', imageModelTable());
  if (id === 'video-gen') return text.replace('{{videoModelTable}}', videoModelTable());
  return text;
}

export const BUNDLED_SKILLS: readonly BundledSkill[] = DEFINITIONS.map(({ references, ...definition }) => ({
  ...definition,
  ui: {
    titleKey: `skills:catalog.${definition.id}.title`,
    summaryKey: `skills:catalog.${definition.id}.summary`,
    capabilityKey: `skills:catalog.${definition.id}.capability`,
  },
  instructions: instructionsOf(definition.id),
  ...(references
    ? {
        references: references.map((ref) => ({
          ...ref,
          body: file(`${definition.id}/references/${ref.name}.md`),
        })),
      }
    : {}),
}));

const BY_ID = new Map(BUNDLED_SKILLS.map((skill) => [skill.id, skill]));

export function bundledSkill(id: string): BundledSkill | undefined {
  return BY_ID.get(id);
}

export function isBundledSkillId(id: string): boolean {
  return BY_ID.has(id);
}

export function isRetiredSkillId(id: string): boolean {
  return RETIRED_SKILL_IDS.includes(id);
}
