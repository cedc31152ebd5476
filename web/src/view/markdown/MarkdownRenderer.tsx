/** The streaming markdown renderer: repair of half-written text, code, CJK, math, diagrams, fade-in. */
import { cjk } from '@streamdown/cjk';
import {
  createContext,
  memo,
  useContext,
  useEffect,
  useMemo,
  useState,
  useSyncExternalStore,
  type AnchorHTMLAttributes,
  type ComponentProps,
  type ElementType,
  type ReactNode,
} from 'react';
import { Block, Streamdown, type BlockProps, type Components } from 'streamdown';
import { BlockWindow, useBlockGap, type BlockGap } from './blockWindow';
import { CitationMarker, openExternal } from './Citations';
import { citationIndexFromHref } from './citations';
import { createFadeState, rehypeFade, registerFadeState, type FadeState } from './fade';
import { codePlugin } from './markdownCode';
import { createLazyMath } from './lazyMath';
import { lazyMermaid } from './lazyMermaid';
import { createMathNormalizer, mightHoldMath } from './mathDelimiters';
import { usePacedText } from './pacedText';
import { createStreamBlocks } from './streamBlocks';
import { splitTable, type TableParts } from './tableParts';
import { useMarkdownEnv } from './MarkdownContext';
import { FileLinkCard, handleFileLinkClick } from '../files/FileLinkCard';
import { normalizeLinkHref, parseFileLink, type FileLinkTarget } from '../files/fileLinks';
import { useServices } from '../services/ServicesProvider';
import { FileText } from 'lucide-react';
import { toastError } from '../../core/toast';
import { tv, useViewT } from '../i18n';

export interface MarkdownProps {
  children: string;
  caret?: boolean;
  fade?: boolean;
  complete?: boolean;
  className?: string;
}

const math = createLazyMath({ singleDollarTextMath: true, errorColor: 'var(--qv-danger, #d33)' });
const PLUGINS = { code: codePlugin, cjk, math: math.plugin, mermaid: lazyMermaid };

const CONTROLS = { code: { copy: true, download: false }, table: false, mermaid: false } as const;

/** Loads the math typesetter ahead of the first formula (the warm-up does, in a task of its own). */
export function preloadMath(): Promise<void> {
  return math.load();
}

const FadeContext = createContext<string | null>(null);
const WindowContext = createContext<BlockWindow | null>(null);
let windowCounter = 0;

/** The empty box that stands for a block far from the view (see blockWindow). */
function BlockBox({ gap }: { gap: BlockGap }) {
  return (
    <div
      data-md-gap=""
      aria-hidden
      style={{ height: gap.height, marginTop: gap.marginTop, marginBottom: gap.marginBottom }}
    />
  );
}

// Plugin lists are cached per block (and per part of a table) so a settled block keeps equal
// props and is not re-rendered.
const blockPlugins = new WeakMap<object, Map<string, NonNullable<BlockProps['rehypePlugins']>>>();

const NO_PLUGINS: NonNullable<BlockProps['rehypePlugins']> = [];

/** The plugins of the block (or table part) `key`: the renderer's own, with the fade step when fading. */
function fadePlugins(
  base: NonNullable<BlockProps['rehypePlugins']>,
  fadeId: string | null,
  key: number | string,
): NonNullable<BlockProps['rehypePlugins']> {
  if (!fadeId) return base;
  let byKey = blockPlugins.get(base);
  if (!byKey) {
    byKey = new Map();
    blockPlugins.set(base, byKey);
  }
  const id = `${fadeId}:${key}`;
  let list = byKey.get(id);
  if (!list) {
    list = [...base, [rehypeFade, { stateId: fadeId, index: key }]];
    byKey.set(id, list);
  }
  return list;
}

// The elements a table part renders through: the header part leaves out its table element, a
// part of body rows also its header and its body element, so the parts fill one table.
function Children({ children }: { children?: ReactNode }) {
  return <>{children}</>;
}
function Nothing() {
  return null;
}
const partComponents = new WeakMap<object, { head: Components; rows: Components }>();
const NO_COMPONENTS: Components = {};

function tablePartComponents(base: Components | undefined): { head: Components; rows: Components } {
  const key = base ?? NO_COMPONENTS;
  let both = partComponents.get(key);
  if (!both) {
    both = {
      head: { ...key, table: Children as never },
      rows: { ...key, table: Children as never, thead: Nothing as never, tbody: Children as never },
    };
    partComponents.set(key, both);
  }
  return both;
}

/** A long table as its parts under one table element (see tableParts): updates re-render one part. */
function TableInParts({ table, fadeId, ...props }: BlockProps & { table: TableParts; fadeId: string | null }) {
  const base = props.rehypePlugins ?? NO_PLUGINS;
  const components = tablePartComponents(props.components);
  return (
    <TableWrap dir={props.dir}>
      <Block
        {...props}
        content={table.head}
        components={components.head}
        rehypePlugins={fadePlugins(base, fadeId, `${props.index}:head`)}
      />
      <tbody>
        {table.parts.map((part, i) => (
          <Block
            key={i}
            {...props}
            content={part}
            components={components.rows}
            rehypePlugins={fadePlugins(base, fadeId, `${props.index}:${i}`)}
          />
        ))}
      </tbody>
    </TableWrap>
  );
}

type Plugins = NonNullable<BlockProps['rehypePlugins']>;

// The same plugins under another identity, for the blocks that render again with their math
// typeset: the block compares its plugins by identity.
const typesetLists = new WeakMap<Plugins, Plugins>();

function typesetPlugins(base: Plugins): Plugins {
  let list = typesetLists.get(base);
  if (!list) {
    list = [...base];
    typesetLists.set(base, list);
  }
  return list;
}

const noSubscription = () => () => undefined;
const never = () => false;

/**
 * The plugins of a block: a block whose text may hold math takes other ones once the typesetter
 * has loaded, so a formula that showed as source renders again typeset. Other blocks never
 * change for it.
 */
function useMathPlugins(base: Plugins, content: string): Plugins {
  const watch = mightHoldMath(content);
  const typeset = useSyncExternalStore(watch ? math.subscribe : noSubscription, watch ? math.ready : never);
  return typeset ? typesetPlugins(base) : base;
}

// The renderer hands every block fresh props on each update; a settled block's are equal one by
// one, so it stops here instead of running its hooks and the library's own comparison.
const FadeBlock = memo(function FadeBlock(props: BlockProps) {
  const fadeId = useContext(FadeContext);
  const gap = useBlockGap(useContext(WindowContext), props.index, props.content);
  const base = useMathPlugins(props.rehypePlugins ?? NO_PLUGINS, props.content);
  const plugins = useMemo(() => fadePlugins(base, fadeId, props.index), [fadeId, base, props.index]);
  const table = useMemo(() => splitTable(props.content), [props.content]);
  if (gap) return <BlockBox gap={gap} />;
  if (table) return <TableInParts {...props} rehypePlugins={base} table={table} fadeId={fadeId} />;
  return <Block {...props} rehypePlugins={plugins} />;
});

/** A link to a file of the active computer, whose roots the click probes. */
function FileLinkAnchor({
  link,
  children,
  ...rest
}: AnchorHTMLAttributes<HTMLAnchorElement> & { link: FileLinkTarget }) {
  const { computer } = useServices();
  return (
    <FileLinkCard link={link}>
      <a
        {...rest}
        className="md-file-link"
        data-testid="md-file-link"
        onClick={(event) =>
          void handleFileLinkClick(computer, event, link).catch((error: unknown) =>
            toastError(tv('files.openFailed'), error, 'file-link'),
          )
        }
      >
        <FileText className="md-file-link-icon" style={{ width: '0.95em', height: '0.95em' }} aria-hidden />
        {children}
      </a>
    </FileLinkCard>
  );
}

export function MarkdownLink({
  href,
  children,
  node: _node,
  ...rest
}: AnchorHTMLAttributes<HTMLAnchorElement> & { node?: unknown }) {
  const env = useMarkdownEnv();
  const citation = citationIndexFromHref(href);
  if (citation !== undefined) return <CitationMarker index={citation} />;
  const file = env.workspacePath ? parseFileLink(href) : null;
  if (file && env.workspacePath) {
    const link = {
      workspacePath: env.workspacePath,
      path: file.path,
      ...(file.line !== undefined ? { line: file.line } : {}),
      ...(env.roots ? { roots: env.roots } : {}),
      ...(env.hints ? { hints: env.hints } : {}),
    };
    return (
      <FileLinkAnchor {...rest} href={href} link={link}>
        {children}
      </FileLinkAnchor>
    );
  }
  const target = normalizeLinkHref(href ?? '');
  return (
    <a
      {...rest}
      href={target}
      onClick={(event) => {
        event.preventDefault();
        openExternal(target);
      }}
    >
      {children}
    </a>
  );
}

// Plain elements, styled by our own sheet rather than the library's utility classes.
function plain(tag: string): never {
  return function Plain({ node: _node, ...props }: Record<string, unknown> & { node?: unknown }) {
    const Tag = tag as ElementType;
    return <Tag {...props} />;
  } as never;
}

function TableWrap({ node: _node, ...props }: ComponentProps<'table'> & { node?: unknown }) {
  return (
    <div className="md-table-wrap">
      <table {...props} />
    </div>
  );
}

const COMPONENTS: Components = {
  h1: plain('h1'),
  h2: plain('h2'),
  h3: plain('h3'),
  h4: plain('h4'),
  h5: plain('h5'),
  h6: plain('h6'),
  ul: plain('ul'),
  ol: plain('ol'),
  li: plain('li'),
  blockquote: plain('blockquote'),
  hr: plain('hr'),
  thead: plain('thead'),
  tbody: plain('tbody'),
  tr: plain('tr'),
  th: plain('th'),
  td: plain('td'),
  table: TableWrap,
  inlineCode: plain('code'),
  a: MarkdownLink as Components['a'],
};

export const MarkdownRenderer = memo(function MarkdownRenderer({
  children,
  caret,
  fade = false,
  complete = false,
  className,
}: MarkdownProps) {
  const [fadeState] = useState<FadeState | null>(() => (fade ? createFadeState() : null));
  const [lateFade, setLateFade] = useState<FadeState | null>(null);
  const state = fadeState ?? lateFade;
  useEffect(() => {
    if (fade && !state) setLateFade(createFadeState());
  }, [fade, state]);
  if (state) registerFadeState(state);
  useEffect(() => (state ? registerFadeState(state) : undefined), [state]);
  // A growing answer is normalised from its last code fence or span on, not from its start.
  const [normalize] = useState(createMathNormalizer);
  // While the caret shows, updates are paced by their own cost (a long last block is rendered whole).
  const paced = usePacedText(children, !!caret && !complete);
  // The code block's copy button speaks the user's language, not the renderer's built-in English.
  const vt = useViewT();
  const copyCode = vt('copy.code');
  const copied = vt('copy.copied');
  const translations = useMemo(() => ({ copyCode, copied }), [copyCode, copied]);
  const text = useMemo(() => normalize(paced), [normalize, paced]);
  // While streaming, settled blocks are not repaired and split again on every update, and when
  // the answer completes only the text after them is split.
  const [streamBlocks] = useState(createStreamBlocks);
  // A long answer keeps only the blocks near the view laid out.
  const [windowId] = useState(() => `md-${(windowCounter += 1)}`);
  const [blockWindow] = useState(
    () => new BlockWindow(() => document.querySelector<HTMLElement>(`[data-md-window="${windowId}"]`)),
  );
  useEffect(() => {
    blockWindow.start();
    return () => blockWindow.dispose();
  }, [blockWindow]);
  useEffect(() => blockWindow.schedule(), [blockWindow, text]);
  // The same element while the shown text stays: a render of this component for an update that
  // is held, or still rendering in the background, leaves the blocks alone.
  const body = useMemo(
    () => (
      <Streamdown
        data-md-window={windowId}
        className={`md-body${caret ? ' stream-caret' : ''}${className ? ` ${className}` : ''}`}
        mode="streaming"
        parseIncompleteMarkdown={false}
        parseMarkdownIntoBlocksFn={complete ? streamBlocks.complete : streamBlocks}
        plugins={PLUGINS}
        controls={CONTROLS}
        translations={translations}
        lineNumbers={false}
        components={COMPONENTS}
        BlockComponent={FadeBlock}
      >
        {text}
      </Streamdown>
    ),
    [windowId, caret, className, complete, streamBlocks, text, translations],
  );
  // Once a renderer has faded text in, its blocks keep the fade step after the stream ends:
  // dropping it would change every block's plugins and parse the whole answer again.
  return (
    <FadeContext.Provider value={state ? state.id : null}>
      <WindowContext.Provider value={blockWindow}>{body}</WindowContext.Provider>
    </FadeContext.Provider>
  );
});
