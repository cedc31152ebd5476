// Notification outlets: the desktop forwards posted notifications to the service's push endpoint.
export * from './pushOutbox';
export * from './notificationOutlets';
