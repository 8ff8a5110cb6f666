export function markdownDocument(bytes: number): string;
export function percentile(values: number[], p: number): number;
