// The executor role of remote control: this computer serving a controller through the relay.
export * from './allowLists';
export * from './builtinHostMethods';
export * from './connectionLog';
export * from './controlState';
export * from './deviceNames';
export * from './draftSlim';
export * from './draftStreamer';
export * from './executorConfig';
export * from './executorRpc';
export * from './executorRunner';
export * from './executorServer';
export * from './executorUpdater';
export * from './hostMethods';
export * from './indexJournal';
export * from './lifecycle';
export * from './rpcErrors';
export * from './securityRules';
