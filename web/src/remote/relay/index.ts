// The relay link of remote control: wire frames, limits and chunking, draft deltas, the socket,
// credentials with node choice, end-to-end sealing and the executor's presence.
export * from './frames';
export * from './limits';
export * from './errors';
export * from './tokenBucket';
export * from './chunks';
export * from './draftDelta';
export * from './cipher';
export * from './credentials';
export * from './socket';
export * from './presence';
export * from './route';
export * from './version';
export * from './pageLink';
