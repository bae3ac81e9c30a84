import { SectionFrame } from '../shell/SectionFrame';

export default function RecycleBinPage() {
  return <SectionFrame title="统一回收站" />;
}
