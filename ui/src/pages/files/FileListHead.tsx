// The column heads every file list shows, in this order.
export function FileListHead() {
  return (
    <thead>
      <tr>
        <th>名称</th>
        <th>修改日期</th>
        <th>类型</th>
        <th>大小</th>
      </tr>
    </thead>
  );
}
