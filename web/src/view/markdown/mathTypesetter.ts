/** The math typesetter and its style sheet: loaded with the first formula (see lazyMath). */
import 'katex/dist/katex.min.css';

export { default as rehypeKatex } from 'rehype-katex';
