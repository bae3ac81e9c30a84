import { SectionFrame } from '../shell/SectionFrame';

export default function ToolboxPage() {
  return <SectionFrame title="工具箱" />;
}
