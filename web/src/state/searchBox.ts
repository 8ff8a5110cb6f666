import { useMemo, useState } from "react";

/** The sidebar's one text field: a path or a query; its text also filters the file tree. */
export function useSearchBox() {
  const [text, setText] = useState("");
  return useMemo(() => ({ text, setText }), [text]);
}

export type SearchBox = ReturnType<typeof useSearchBox>;
