export { default } from './teaching/TeachingPage';
