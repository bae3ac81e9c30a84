import { SectionFrame } from '../shell/SectionFrame';

export default function PersonalProfilePage() {
  return <SectionFrame title="个人资料" />;
}
