/** A language's texts: namespaces of nested groups and strings. */
export type Tree = { [key: string]: string | Tree };
