// The homeroom workspace: a module of its own, loaded on the first visit.
import { SectionFrame } from '../../shell/SectionFrame';

export default function HomeroomPage() {
  return <SectionFrame title="班主任" />;
}
