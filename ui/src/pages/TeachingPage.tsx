import { SectionFrame } from '../shell/SectionFrame';

export default function TeachingPage() {
  return <SectionFrame title="教学" />;
}
