/** A language's texts, merged from its locale files when the page is built. */
declare module 'virtual:locale-texts/*' {
  export const texts: import('./bundle').Tree;
}
