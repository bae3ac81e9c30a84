export { default } from './toolbox/ToolboxPage';
