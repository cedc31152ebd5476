export * from './webviewCrash';
