/** Whether a model can run the agent's tools, and whether it takes images, from its kind and capability. */
import { t } from '../../core/i18n/i18n';
import { capabilityForFormat, toolsUnsupported, type ModelCapability, type WireFormat } from '../../model';
import { modelKind, modelKindRefusal } from '../../model/catalog/modelKind';

export interface ModelRefusal {
  /** The round note of the refused run. */
  note: string;
  /** The text shown to the user (and the reason of a refused switch). */
  message: string;
}

export interface ModelUnderCheck {
  model: string;
  func?: unknown;
  cap?: ModelCapability | undefined;
  transport: WireFormat;
}

/**
 * Checked only when tools are offered: a model that is not a conversation model (image, video,
 * audio, embedding and the like) cannot run tools, nor can one whose probe says the chosen format
 * has no tool calling.
 */
export function refuseModelForTools(input: ModelUnderCheck): ModelRefusal | undefined {
  const kind = modelKind({ model: input.model, func: input.func });
  const refusal = modelKindRefusal(input.model, kind);
  if (refusal) return { note: `model kind=${kind}`, message: refusal };
  if (toolsUnsupported(input.cap, input.transport)) {
    return {
      note: `format=${input.transport} · cap.tools=-1 (tool calling confirmed unsupported)`,
      message: t('tools:modelCheck.toolsUnsupported', { model: input.model }),
    };
  }
  return undefined;
}

/** False only when the probe says the format takes no images; unknown counts as able. */
export function visionSupported(cap: ModelCapability | undefined, transport: WireFormat): boolean {
  if (!cap) return true;
  return capabilityForFormat(cap, transport).vision !== -1;
}
