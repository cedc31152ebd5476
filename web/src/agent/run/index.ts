// Turns of a conversation: the turn engine, the chat store, the run manager and dispatcher, and the
// automatic approval reviewer.
export {
  type TurnApi,
  type TurnRequest,
  type TurnOutcome,
  type TurnRoute,
  type FallBackReason,
  type LocalAgentBinding,
} from './turnEngine';
export { turnErrorText } from './turnErrorText';
export { type ServerTurnEvent } from './serverEvents';
export { type UserContent, type ParsedUserContent } from './userContent';
export { type Dispatcher, type CancelReason, type DispatchChannel, type DispatchOutcome } from './runManager';
export {
  slimToolForStore,
  slimToolForWire,
  type ChatStore,
  type ChatStoreDeps,
  type ChatState,
  type SessionMessage,
  type SendInput,
  type MessageWindow,
  type QuestionAnswer,
  type TurnEndNotification,
  type DraftObserver,
} from './chatStore';
export { type GuardianVerdict, type ReviewRequest, type ReviewerFunction, type ReviewerModel } from './guardian';
