// The grades workspace: a module of its own, loaded on the first visit.
import { SectionFrame } from '../../shell/SectionFrame';

export default function GradesPage() {
  return <SectionFrame title="成绩" />;
}
