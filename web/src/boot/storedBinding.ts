/**
 * The last send settings of a conversation brought to the model binding stored for it: a queued
 * message sent without settings of its own runs on the model the conversation is bound to now.
 */
import type { TurnSettings } from '../agent';
import type { ConversationRow } from '../core/conversations/types';
import { applyModelBinding, type BindingSource, type RunParams, type SendContext } from '../model/catalog/binding';

export function rebindToStoredBinding(
  source: BindingSource,
  rows: () => readonly Pick<ConversationRow, 'id' | 'modelBinding'>[],
): (sessionId: string, context: TurnSettings) => TurnSettings {
  return (sessionId, context) => {
    const stored = rows().find((row) => row.id === sessionId)?.modelBinding;
    if (!stored) return context;
    // The binding reads only the model fields and the agent; the rest rides along unchanged.
    const send: SendContext = {
      model: context.model,
      groupCode: context.groupCode ?? '',
      cap: context.cap,
      modelFunc: context.modelFunc,
      params: (context.params ?? {}) as RunParams,
      searchOn: context.searchOn === true,
      webEnabled: context.webEnabled !== false,
      agentSnapshot: context.agentSnapshot as SendContext['agentSnapshot'],
      ...(context.effortSetting ? { effortSetting: context.effortSetting } : {}),
    };
    const next = applyModelBinding(source, send, {
      model: stored.model,
      groupCode: stored.groupCode,
      ...(stored.effort ? { effort: stored.effort } : {}),
    });
    if (next === send) return context;
    const rebound: TurnSettings = {
      ...context,
      model: next.model,
      groupCode: next.groupCode,
      params: next.params as TurnSettings['params'],
      cap: next.cap,
      modelFunc: next.modelFunc,
      taskModels: next.taskModels as TurnSettings['taskModels'],
    };
    if (next.effortSetting) rebound.effortSetting = next.effortSetting;
    else delete rebound.effortSetting;
    return rebound;
  };
}
