import { SectionFrame } from '../shell/SectionFrame';

export default function ResourcesPage() {
  return <SectionFrame title="资源" />;
}
