export { default } from './transactions/TransactionsPage';
