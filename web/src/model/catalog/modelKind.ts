import { t } from '../../core/i18n/i18n';

export type ModelKind = 'chat' | 'image' | 'video' | 'audio' | 'other';

const OTHER = /(embed|rerank|moderation|^avatar$|^batch[-_]|ocr|classif|(^|[-_/])bge([-_]|$)|(^|[-_/])m3e([-_]|$))/i;
const VIDEO = /(^|[-_/])(sora|veo|kling|runway|pika|vidu|hailuo|wan|seedance|minimax-h\d)|video/i;
const AUDIO = /(tts|whisper|[-_]audio|audio[-_]|voice|speech|^suno|music|realtime|asr)/i;
const IMAGE =
  /([-_]image|image[-_]|^image|dall-?e|midjourney|^mj[-_]|flux|stable-?diffusion|^sd[-_]?[0-9]|seedream|ideogram|recraft|nano-banana|kolors|cogview)/i;

export interface KindSource {
  model?: string;
  func?: unknown;
}

function labels(func: unknown): string[] {
  if (Array.isArray(func)) return func.map(String);
  if (typeof func === 'string') return func.split(/[,，\s]+/).filter(Boolean);
  return [];
}

/** What a model is for: its function labels first, then patterns on its id. */
export function modelKind(row: KindSource | string): ModelKind {
  const source = typeof row === 'string' ? { model: row } : row;
  const func = labels(source.func);
  if (func.includes('视频')) return 'video';
  if (func.some((l) => l === '音乐' || l === '语音对话' || l === '语音')) return 'audio';
  if (func.includes('绘图') && !func.includes('识图')) return 'image';
  const id = source.model ?? '';
  if (OTHER.test(id)) return 'other';
  if (VIDEO.test(id)) return 'video';
  if (AUDIO.test(id)) return 'audio';
  if (IMAGE.test(id)) return 'image';
  return 'chat';
}

/** Why a model cannot run the agent's tool loop; nothing for chat models. */
export function modelKindRefusal(model: string, kind: ModelKind): string | undefined {
  if (kind === 'chat') return undefined;
  return t(`catalog:kindRefusal.${kind}`, { model });
}
