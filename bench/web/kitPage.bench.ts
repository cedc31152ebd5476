// Preparing a kit page with two islands: island compilation, the class scan and the utility CSS
// build (a fresh CSS builder per page, as for every stored page), with the compiler already loaded.
import { bench, describe } from "vitest";
import { prepareKitPage } from "../../web/src/preview/kit/prepare";

const islandA = `<script type="text/tsx">
import { useState } from 'react';
import { Button } from '@/components/ui/button';
import { Card, CardContent, CardHeader, CardTitle } from '@/components/ui/card';
import { Tabs, TabsContent, TabsList, TabsTrigger } from '@/components/ui/tabs';
import { Rocket } from 'lucide-react';
export default function Panel() {
  const [n, setN] = useState<number>(0);
  return (
    <Card className="mx-auto max-w-xl">
      <CardHeader><CardTitle className="flex items-center gap-2"><Rocket className="size-4" />Launches</CardTitle></CardHeader>
      <CardContent className="grid gap-3">
        <Tabs defaultValue="a"><TabsList><TabsTrigger value="a">A</TabsTrigger><TabsTrigger value="b">B</TabsTrigger></TabsList>
        <TabsContent value="a" className="text-sm text-muted-foreground">First</TabsContent></Tabs>
        <Button onClick={() => setN(n + 1)} className="w-full">Count {n}</Button>
      </CardContent>
    </Card>
  );
}
</script>`;
const islandB = `<script type="text/tsx" data-target="#chart">
import { ChartContainer, ChartTooltip, ChartTooltipContent } from '@/components/ui/chart';
import { BarChart, Bar, XAxis } from 'recharts';
const data = [{ m: 'Jan', v: 3 }, { m: 'Feb', v: 5 }, { m: 'Mar', v: 2 }];
export default () => (
  <ChartContainer config={{ v: { label: 'Visits', color: 'var(--chart-1)' } }} className="h-64 w-full">
    <BarChart data={data}><XAxis dataKey="m" /><ChartTooltip content={<ChartTooltipContent />} /><Bar dataKey="v" fill="var(--color-v)" radius={4} /></BarChart>
  </ChartContainer>
);
</script>`;
const page =
  '<!doctype html><html lang="en" data-qv-ui><head><title>Kit</title></head><body class="p-6">' +
  '<h1 class="text-2xl font-semibold tracking-tight">Dashboard</h1><div id="chart" class="mt-6 rounded-lg border"></div>' +
  islandA +
  islandB +
  "</body></html>";
const text = { islandError: "This part could not be rendered" };

describe("prepareKitPage (two islands)", () => {
  bench(
    "prepare",
    async () => {
      await prepareKitPage(page, { text });
    },
    {
      // Load the compiler once; the figure is the per-page cost.
      setup: async () => {
        const out = await prepareKitPage(page, { text });
        if (!out.includes("__qvKit.island(1") || !out.includes(".text-2xl")) throw new Error("the page was not prepared");
      },
    },
  );
});
