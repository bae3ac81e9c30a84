export { default } from './today/TodayPage';
