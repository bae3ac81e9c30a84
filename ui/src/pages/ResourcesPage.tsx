export { default } from './resources/ResourcesPage';
