import { SectionFrame } from '../shell/SectionFrame';

export default function TransactionsPage() {
  return <SectionFrame title="我的事务" />;
}
