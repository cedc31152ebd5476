export { copyText } from '../../view/ui/copyText';
