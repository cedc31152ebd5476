export { ResizeHandle } from '../../view/ui/ResizeHandle';
