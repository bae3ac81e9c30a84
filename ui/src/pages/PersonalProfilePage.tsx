export { default } from './profile/ProfilePage';
