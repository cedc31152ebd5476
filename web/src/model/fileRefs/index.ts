// Local file references in rich answers and previews, and the one confined reader they may use.
export {
  collectFileRefs,
  fileRefPaths,
  deferLocalMedia,
  inlineLocalFiles,
  fileCardHtml,
  parseLineRange,
  parseFileRef,
  stripLineArrows,
  mimeOfPath,
  MEDIA_BUDGET_BYTES,
  type FileRef,
  type FileRefKind,
  type LocalFileReader,
  type ReadRequest,
  type BytesAnswer,
  type TextAnswer,
} from './localFiles';
export { makeConfinedReader, type ConfinedReaderOptions } from './confinedReader';
