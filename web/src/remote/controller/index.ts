export * from './remoteClient';
export * from './indexSync';
export * from './remoteRepository';
export * from './deviceKey';
export * from './remoteSources';
export * from './remoteMode';
export * from './useRemoteMode';
export * from './turnPort';
