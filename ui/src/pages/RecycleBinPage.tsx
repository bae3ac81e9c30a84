export { default } from './recycle/RecycleBinPage';
