// The menus moved beside the view components that use them; screens keep importing them here.
export * from '../../view/ui/Menu';
